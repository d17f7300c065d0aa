/*
 * Checks a Jolokia base URL text and returns it parsed. Every rejection quotes the input only
 * after MaskPasswordInText has masked its password, so no error text carries one. Failures have
 * three wordings: the parser's own reason, a plain invalid-URL message, or a port message.
 */
#include "agents/metricagent/jolokia_url.h"

#include <charconv>

#include <fmt/format.h>

#include "core/gofmt/gofmt.h"
#include "core/netaddr/netaddr.h"

namespace rza::agents::metricagent {

namespace {

using core::errors::Error;
using core::errors::Result;
using core::gofmt::Quote;

Error NotAnURL(std::string_view masked, std::string_view why) {
  return core::errors::New(fmt::format("{} is not an URL: {}", Quote(masked), why));
}

Error Invalid(std::string_view masked) {
  return core::errors::New(fmt::format("invalid Joolokia URL: {}", Quote(masked)));
}

Error InvalidPort(std::string_view masked) {
  return core::errors::New(fmt::format("invalid Joolokia URL [port]: {}", Quote(masked)));
}

}  // namespace

Result<core::url::URL> ParseURL(std::string_view text) {
  const std::string masked = MaskPasswordInText(text);
  auto [u, err] = core::url::ParseMasked(text);
  if (err) return {{}, NotAnURL(masked, err.text())};
  if (!u.opaque.empty()) return {{}, NotAnURL(masked, "<nil>")};
  if ((u.scheme != "http" && u.scheme != "https") || u.host.empty() || !u.path.empty() ||
      !u.fragment.empty() || !u.raw_query.empty()) {
    return {{}, Invalid(masked)};
  }
  auto [hp, serr] = core::netaddr::SplitHostPort(u.host);
  const auto& [host, port] = hp;
  if (serr || host.empty() || port.empty()) return {{}, Invalid(masked)};
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The port text must be all digits with a value from 1 to 65534. "8778" passes; "0", "65535" and
  // "8778x" (parsing stops before the end of the text) all get the port error.
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value >= 65535) {
    return {{}, InvalidPort(masked)};
  }
  return {std::move(u), {}};
}

}  // namespace rza::agents::metricagent
