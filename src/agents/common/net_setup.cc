#include "agents/common/net_setup.h"

#include <chrono>
#include <memory>

#include "agents/common/ca_roots.h"
#include "agents/common/log_transport.h"
#include "agents/common/proxy_choice.h"
#include "agents/net/proxy/dialer.h"
#include "agents/net/proxy/tcp_dialer.h"
#include "core/http/transport.h"

namespace rza::agents::common {

namespace {

using namespace std::chrono_literals;
namespace proxy = net::proxy;

// The limits, and how each reaches libcurl:
// - 30 s to connect: the time-out dialer's own limit on the TCP connect of a
//   SOCKS tunnel, and the transport's limit of a whole dial, SOCKS handshake
//   included (libcurl's connect phase cannot time out while a dial runs in
//   it); connections libcurl makes itself are held to the next one;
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

}  // namespace

core::errors::Error NetSetup(std::string_view some_proxy, bool override_certs) {
  auto direct = std::make_shared<proxy::TcpDialer>(
      proxy::TcpDialer::Options{.timeout = kDialTimeout, .keepalive = kKeepAlive});
  // Direct connections made through the proxy package (the bypass of the
  // environment's list, the way to a SOCKS proxy) get the same time-outs.
  std::shared_ptr<core::net::Dialer> previous = proxy::Direct();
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
  // The transport dials loopback destinations directly, whatever the
  // chosen dialer, and asks it per host whether it tunnels.
  s.dialer = std::move(choice.dialer);
  s.dial_timeout = kDialTimeout;
  if (override_certs) s.ca_pem = std::string(LoadCaRootCerts());
  core::http::SetSettings(std::move(s));
  core::http::SetDefault(
      std::make_shared<LogTransport>(core::http::NewCurlTransport(), kClientTimeout));
  return {};
}

}  // namespace rza::agents::common
