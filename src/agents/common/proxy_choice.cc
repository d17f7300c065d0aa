/*
 * Maps the proxy-uri option onto a ProxyChoice: an empty text keeps every request on the direct
 * dialer, "auto" defers to the environment, and any other text must open with a scheme before it
 * is parsed as a masked URL and sent to a fixed HTTP(S) proxy or a SOCKS5 dialer. Each error comes
 * with an empty choice.
 */
#include "agents/common/proxy_choice.h"

#include <cctype>

#include "agents/net/proxy/proxy.h"
#include "core/url/mask.h"

namespace rza::agents::common {

namespace {

using core::errors::Result;
namespace proxy = net::proxy;

constexpr std::string_view kUnknownScheme = "unknown scheme ";
constexpr std::string_view kAuto = "auto";

bool SchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The length of "scheme:" at the start of `text`; 0 when there is none.
size_t SchemeEnd(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  size_t i = 1;
  while (i < text.size() && SchemeChar(text[i])) ++i;
  return i < text.size() && text[i] == ':' ? i + 1 : 0;
}

proxy::HttpProxyFunc Always(std::string url) {
  return [url = std::move(url)](std::string_view, std::string_view, uint16_t) { return url; };
}

}  // namespace

Result<ProxyChoice> ChooseProxy(std::string_view some_proxy,
                                std::shared_ptr<core::net::Dialer> direct) {
  using R = Result<ProxyChoice>;
  if (some_proxy.empty()) return R{{nullptr, direct}, {}};
  if (some_proxy == kAuto) {
    std::shared_ptr<core::net::Dialer> env = proxy::FromEnvironment();
    // Identity with the current direct dialer means the environment names no SOCKS proxy, so the
    // HTTP proxy variables decide instead.
    if (env == proxy::Direct()) {
      return R{{proxy::HttpProxyFromEnv(proxy::HttpProxyEnv::FromProcess()), direct}, {}};
    }
    return R{{nullptr, env}, {}};
  }
  // A text without a scheme ("10.0.0.1:3128") names no kind of proxy.
  if (SchemeEnd(some_proxy) == 0) return R{{}, core::errors::New(std::string(kUnknownScheme))};
  auto [u, err] = core::url::ParseMasked(some_proxy);
  if (err) return R{{}, err};
  if (u.scheme == "http" || u.scheme == "https")
    return R{{Always(proxy::ProxyURLText(u)), direct}, {}};
  if (u.scheme == "socks5" || u.scheme == "socks") {
    auto [socks, serr] = proxy::FromURL(&u, direct);
    if (serr) return R{{}, serr};
    return R{{nullptr, socks}, {}};
  }
  return R{{}, core::errors::New(std::string(kUnknownScheme) + u.scheme)};
}

}  // namespace rza::agents::common
