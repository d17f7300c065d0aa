/*
 * Picks the proxy for each request from the proxy environment variables. FromProcess takes a
 * snapshot of the variables. HttpProxyFromEnv parses them once into a shared Selection of proxy
 * URL texts and NO_PROXY matchers, and the function it returns asks that Selection for each
 * request by scheme, host and port. Proxy values pass through ParseProxy and ProxyURLText, so they
 * come out with explicit ports and with socks5 written as socks5h. NO_PROXY items become Matchers
 * that are tried in list order.
 */
#include "agents/net/proxy/http_environment.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "agents/net/proxy/proxy.h"
#include "core/netaddr/ip.h"
#include "core/netaddr/netaddr.h"
#include "core/strings/lower.h"
#include "core/strings/trim.h"
#include "core/url/url.h"

namespace rza::agents::net::proxy {

namespace {

using core::netaddr::IP;
using core::netaddr::IPNet;
using core::netaddr::ParseCIDR;
using core::netaddr::ParseIP;
using core::strings::Lower;

// Returns the first name whose value is non-empty, so an upper-case variable set to "" falls back
// to the lower-case one.
std::string GetenvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// The proxy a variable names, as a URL text for libcurl; "" for none.
std::string ParseProxy(const std::string& value) {
  if (value.empty()) return "";
  auto [u, err] = core::url::Parse(value);
  if (err || (u.scheme != "http" && u.scheme != "https" && u.scheme != "socks5")) {
    auto again = core::url::Parse("http://" + value);
    if (!again.err) {
      u = std::move(again.value);
      err = {};
    }
  }
  if (err) return "";
  return ProxyURLText(std::move(u));
}

// One NO_PROXY item. The default kind, kAll, matches every request, and only the fields of the
// chosen kind are used.
struct Matcher {
  enum Kind { kAll, kNetwork, kAddress, kDomain } kind = kAll;
  IPNet net;
  IP ip;
  std::string host;         // a domain with a leading "."
  std::string port;         // "" for any
  bool match_host = false;  // the domain itself too, not only its subdomains

  bool Match(const std::string& h, const std::string& p, const std::optional<IP>& addr) const {
    switch (kind) {
      case kAll:
        return true;
      case kNetwork:
        return addr && net.Contains(*addr);
      case kAddress:
        return addr && *addr == ip && (port.empty() || port == p);
      case kDomain:
        // host holds ".example.org", so "a.example.org" matches by suffix, and "example.org"
        // matches only when match_host is set, by comparing it with host minus its leading dot.
        return (h.ends_with(host) || (match_host && h == std::string_view(host).substr(1))) &&
               (port.empty() || port == p);
    }
    return false;
  }
};

std::vector<Matcher> ParseNoProxy(std::string_view list) {
  std::vector<Matcher> out;
  while (true) {
    size_t comma = list.find(',');
    std::string p = Lower(core::strings::TrimSpace(list.substr(0, comma)));
    // A "*" anywhere replaces the whole list with a single match-all Matcher and drops the items
    // before and after it.
    if (p == "*") return {Matcher{}};
    if (!p.empty()) {
      if (std::optional<IPNet> net = ParseCIDR(p)) {
        Matcher m;
        m.kind = Matcher::kNetwork;
        m.net = *net;
        out.push_back(m);
      } else {
        std::string phost = p, pport;
        // When the item carries a port, the port is split off and must then match exactly; without
        // one the whole item is the host and any port matches. Brackets still around the host are
        // removed next.
        if (auto [hp, err] = core::netaddr::SplitHostPort(p); !err) {
          phost = hp.first;
          pport = hp.second;
          if (phost.size() >= 2 && phost.front() == '[' && phost.back() == ']') {
            phost = phost.substr(1, phost.size() - 2);
          }
        }
        if (std::optional<IP> ip = ParseIP(phost)) {
          Matcher m;
          m.kind = Matcher::kAddress;
          m.ip = *ip;
          m.port = pport;
          out.push_back(m);
        } else if (!phost.empty()) {
          // "*.example.org" and ".example.org" both become ".example.org" with match_host false,
          // while "example.org" gets the dot added and match_host true.
          if (phost.starts_with("*.")) phost.erase(0, 1);
          bool match_host = phost[0] != '.';
          if (match_host) phost.insert(0, ".");
          Matcher m;
          m.kind = Matcher::kDomain;
          m.host = phost;
          m.port = pport;
          m.match_host = match_host;
          out.push_back(m);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

struct Selection {
  std::string http_proxy, https_proxy;
  bool cgi = false;
  std::vector<Matcher> no_proxy;

  bool UseProxy(std::string_view host, uint16_t port) const {
    // Loopback hosts go direct whatever NO_PROXY says, before any matcher is tried.
    if (host == "localhost" || core::netaddr::IsLoopbackHost(host)) return false;
    std::optional<IP> ip = ParseIP(host);
    std::string h = Lower(core::strings::TrimSpace(host));
    std::string p = std::to_string(port);
    for (const Matcher& m : no_proxy) {
      // Addresses and networks match address literals only.
      if (m.kind != Matcher::kDomain && m.kind != Matcher::kAll && !ip) continue;
      if (m.Match(h, p, ip)) return false;
    }
    return true;
  }

  std::string For(std::string_view scheme, std::string_view host, uint16_t port) const {
    const std::string* proxy = nullptr;
    if (scheme == "https") {
      proxy = &https_proxy;
    } else if (scheme == "http") {
      // In a CGI process, http requests never get a proxy even when HTTP_PROXY is set; https
      // requests still use HTTPS_PROXY.
      if (cgi) return "";
      proxy = &http_proxy;
    }
    // Other schemes get no proxy. An unset or unparsable variable leaves an empty text, so it also
    // goes direct.
    if (!proxy || proxy->empty() || !UseProxy(host, port)) return "";
    return *proxy;
  }
};

}  // namespace

std::string ProxyURLText(core::url::URL u) {
  auto [name, port] = core::netaddr::SplitURLHostPort(u.host);
  if (port.empty()) {
    if (!u.host.empty() && u.host.back() == ':') u.host.pop_back();
    u.host += u.scheme == "https" ? ":443" : u.scheme == "socks5" ? ":1080" : ":80";
  }
  if (u.scheme == "socks5") u.scheme = "socks5h";
  return u.String();
}

HttpProxyEnv HttpProxyEnv::FromProcess() {
  HttpProxyEnv env;
  env.http_proxy = GetenvAny("HTTP_PROXY", "http_proxy");
  env.https_proxy = GetenvAny("HTTPS_PROXY", "https_proxy");
  env.no_proxy = GetenvAny("NO_PROXY", "no_proxy");
  const char* method = std::getenv("REQUEST_METHOD");
  env.cgi = method && *method;
  return env;
}

HttpProxyFunc HttpProxyFromEnv(const HttpProxyEnv& env) {
  auto sel = std::make_shared<Selection>();
  sel->http_proxy = ParseProxy(env.http_proxy);
  sel->https_proxy = ParseProxy(env.https_proxy);
  sel->cgi = env.cgi;
  sel->no_proxy = ParseNoProxy(env.no_proxy);
  // The lambda shares ownership of the Selection, so copies of the function stay valid after `env`
  // is gone and parse nothing per call.
  return [sel](std::string_view scheme, std::string_view host, uint16_t port) {
    return sel->For(scheme, host, port);
  };
}

}  // namespace rza::agents::net::proxy
