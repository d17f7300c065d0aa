#pragma once
// The HTTP proxy that the environment names for a request, by the rules of
// Go's net/http (ProxyFromEnvironment): HTTPS_PROXY or https_proxy for https
// URLs, HTTP_PROXY or http_proxy for http ones, and NO_PROXY or no_proxy as
// the exceptions.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/url/url.h"

namespace rza::agents::net::proxy {

// The proxy URL for a request's scheme, host and port, or "" to go direct.
using HttpProxyFunc =
    std::function<std::string(std::string_view scheme, std::string_view host, uint16_t port)>;

// The variables as the environment holds them now (the upper-case name
// first; an empty value counts as unset).
struct HttpProxyEnv {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
  bool cgi = false;  // REQUEST_METHOD is set: HTTP_PROXY may come from a client
  static HttpProxyEnv FromProcess();
};

// A proxy URL in the form the HTTP transport takes it, with the port Go's
// transport would use written out (80 for http, 443 for https, 1080 for
// socks5; libcurl's own default is 1080 for all but https) and socks5 as
// socks5h (names resolved by the proxy, as Go's transport has it).
std::string ProxyURLText(core::url::URL u);

// The selection for `env`:
// - a proxy value that is not an http, https or socks5 URL is read again
//   with "http://" in front ("proxy:3128" is http://proxy:3128); one that
//   still does not parse is ignored;
// - socks5 proxies come back with the scheme socks5h (the proxy resolves
//   names, as Go's transport has it do);
// - localhost and loopback addresses never use a proxy;
// - NO_PROXY items, compared without regard to case: "*" (everything), a
//   network ("10.0.0.0/8"), an address, optionally with a port, a domain
//   ("example.org" is example.org and its subdomains, ".example.org" and
//   "*.example.org" its subdomains only), optionally with a port;
// - in a CGI environment HTTP_PROXY is not used for http requests (it may
//   come from a request header).
HttpProxyFunc HttpProxyFromEnv(const HttpProxyEnv& env);

}  // namespace rza::agents::net::proxy
