#include "agents/common/net_setup.h"

#include <chrono>
#include <memory>

#include "agents/common/ca_roots.h"
#include "agents/common/log_transport.h"
#include "agents/common/proxy_choice.h"
#include "agents/net/proxy/per_host.h"
#include "agents/net/proxy/tcp_dialer.h"
#include "core/http/transport.h"
#include "core/netaddr/netaddr.h"

namespace rza::agents::common {

namespace {

using namespace std::chrono_literals;
namespace proxy = net::proxy;

// The limits, and how each reaches libcurl:
// - 30 s to connect: the time-out dialer's own limit on the TCP connect of a
//   SOCKS tunnel (libcurl's connect phase cannot time out while a dial runs
//   in it); connections libcurl makes itself are held to the next one;
// - 30 s TCP keep-alive period: CURLOPT_TCP_KEEPIDLE/KEEPINTVL, and set by
//   the dialer on the connections it makes;
// - 10 s for the TLS handshake: libcurl has no limit of the handshake alone,
//   only CURLOPT_CONNECTTIMEOUT over the dial and the handshake together, so
//   that is set to the dial's 30 s plus 10 s: the handshake gets 10 s and
//   whatever the dial left unused;
// - 30 s from the end of the request to the response headers: the
//   transport's own watch over the exchange (libcurl has none);
// - 60 s for the whole request: CURLOPT_TIMEOUT_MS.
constexpr auto kDialTimeout = 30s;
constexpr auto kKeepAlive = 30s;
constexpr auto kTLSHandshakeTimeout = 10s;
constexpr auto kResponseHeaderTimeout = 30s;
constexpr auto kClientTimeout = 60s;

// Opens the transport's connections through the chosen dialer. Loopback
// destinations are always dialled directly, whatever the proxy: a remote
// proxy would reach its own loopback, and with it the credentials meant for
// ours. A SOCKS handshake shares the dial's deadline, since nothing in
// libcurl can end it while it runs.
class TransportDialer final : public core::http::Dialer {
 public:
  TransportDialer(std::shared_ptr<proxy::Dialer> chosen, std::shared_ptr<proxy::Dialer> direct)
      : chosen_(std::move(chosen)), direct_(std::move(direct)) {}

  core::errors::Result<core::os::Fd> Dial(std::string_view host, uint16_t port,
                                          std::stop_token st) override {
    proxy::DialContext ctx{st, std::chrono::steady_clock::now() + kDialTimeout};
    return For(host).Dial("tcp", core::netaddr::JoinHostPort(host, std::to_string(port)), ctx);
  }

  // Only connections through SOCKS come from here; libcurl makes the direct
  // ones itself. The bypass list decides per host, as when dialling.
  bool Tunnels(std::string_view host) const override { return &For(host) != direct_.get(); }

 private:
  proxy::Dialer& For(std::string_view host) const {
    if (core::netaddr::IsLoopbackHost(host)) return *direct_;
    if (auto* per_host = dynamic_cast<proxy::PerHost*>(chosen_.get())) {
      return per_host->DialerForHost(host);
    }
    return *chosen_;
  }

  std::shared_ptr<proxy::Dialer> chosen_;
  std::shared_ptr<proxy::Dialer> direct_;
};

}  // namespace

core::errors::Error NetSetup(std::string_view some_proxy, bool override_certs) {
  auto direct = std::make_shared<proxy::TcpDialer>(
      proxy::TcpDialer::Options{.timeout = kDialTimeout, .keepalive = kKeepAlive});
  // Direct connections made through the proxy package (the bypass of the
  // environment's list, the way to a SOCKS proxy) get the same time-outs.
  std::shared_ptr<proxy::Dialer> previous = proxy::Direct();
  proxy::SetDirect(direct);
  auto [choice, err] = ChooseProxy(some_proxy, direct);
  if (err) {
    proxy::SetDirect(previous);
    return err;
  }

  core::http::Settings s;
  s.timeout = kClientTimeout;
  s.connect_timeout = kDialTimeout + kTLSHandshakeTimeout;
  s.response_header_timeout = kResponseHeaderTimeout;
  s.keepalive = kKeepAlive;
  s.proxy = std::move(choice.http_proxy);
  s.dialer = std::make_shared<TransportDialer>(choice.dialer, direct);
  if (override_certs) s.ca_pem = std::string(LoadCaRootCerts());
  core::http::SetSettings(std::move(s));
  core::http::SetDefault(
      std::make_shared<LogTransport>(core::http::NewCurlTransport(), kClientTimeout));
  return {};
}

}  // namespace rza::agents::common
