#pragma once
// How the agent's HTTP requests travel, as the option proxy-uri chooses:
// directly, through an HTTP(S) proxy, through a SOCKS5 proxy, or as the
// environment says.

#include <memory>
#include <string>
#include <string_view>

#include "agents/net/proxy/http_environment.h"
#include "core/errors/error.h"
#include "core/net/dialer.h"

namespace rza::agents::common {

struct ProxyChoice {
  // The HTTP(S) proxy for a request; none: every request goes direct.
  net::proxy::HttpProxyFunc http_proxy;
  // Opens every connection: the direct dialer, or one through SOCKS5.
  std::shared_ptr<core::net::Dialer> dialer;
};

// `some_proxy`:
// - "": no proxy, whatever the environment says;
// - "auto": the SOCKS proxy of the environment (SOCKS_SERVER, ALL_PROXY,
//   all_proxy, with NO_PROXY), or else the HTTP proxies of the environment
//   (HTTP_PROXY, HTTPS_PROXY, NO_PROXY);
// - "http://..." or "https://...": that HTTP proxy for every request;
// - "socks5://..." or "socks://...": that SOCKS5 proxy, reached through `direct`.
// Errors: "unknown scheme <scheme>" (also for a text without a scheme), the
// URL parser's error or the SOCKS5 dialer's; no text shows the password.
core::errors::Result<ProxyChoice> ChooseProxy(std::string_view some_proxy,
                                              std::shared_ptr<core::net::Dialer> direct);

}  // namespace rza::agents::common
