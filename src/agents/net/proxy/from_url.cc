/*
 * Turns a proxy URL into a SOCKS5 dialer. It requires a URL with a host and a scheme, takes any
 * user information as credentials, adds the default port when the host has none, and checks that
 * port before it accepts only the socks5 or socks schemes. The Socks5 it returns reaches the proxy
 * through `forward`.
 */
#include <charconv>

#include "agents/net/proxy/proxy.h"
#include "agents/net/proxy/socks5.h"
#include "core/netaddr/netaddr.h"

namespace rza::agents::net::proxy {

namespace {
constexpr std::string_view kDefaultPort = "1080";
}  // namespace

core::errors::Result<std::shared_ptr<core::net::Dialer>> FromURL(
    const core::url::URL* u, std::shared_ptr<core::net::Dialer> forward) {
  using R = core::errors::Result<std::shared_ptr<core::net::Dialer>>;
  if (!u || u->host.empty() || u->scheme.empty()) {
    return R{{}, core::errors::New("proxy: invalid URL")};
  }
  std::optional<Auth> auth;
  if (u->user) auth = Auth{u->user->username, u->user->password};

  std::string addr = u->host;
  // When the URL host has no port, kDefaultPort is appended, so "proxy.local" becomes
  // "proxy.local:1080" and "proxy.local:9050" is kept as it is.
  if (core::netaddr::SplitURLHostPort(addr).second.empty())
    addr = addr + ":" + std::string(kDefaultPort);
  auto [hp, err] = core::netaddr::SplitHostPort(addr);
  if (err) return R{{}, core::errors::New("proxy: invalid Host " + u->host)};
  const std::string& port = hp.second;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The port must be read whole by from_chars and lie in 1 to 65535, so "0", "70000" and "80x" are
  // all rejected.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535) {
    return R{{}, core::errors::New("proxy: invalid port in " + u->host)};
  }
  if (u->scheme != "socks5" && u->scheme != "socks") {
    return R{{}, core::errors::New("proxy: unknown scheme: " + u->scheme)};
  }
  return R{std::make_shared<Socks5>("tcp", addr, std::move(auth), std::move(forward)), {}};
}

}  // namespace rza::agents::net::proxy
