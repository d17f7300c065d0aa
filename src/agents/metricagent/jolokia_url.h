#pragma once
// The Jolokia base URL: its checks, and the only forms in which it is ever
// shown (password masked).

#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/url/mask.h"
#include "core/url/url.h"

namespace rza::agents::metricagent {

// Validates a Jolokia base URL: scheme "http" or "https", a host and a port
// from 1 to 65534, no path, query or fragment. The error texts quote the
// input with its password masked.
core::errors::Result<core::url::URL> ParseURL(std::string_view text);

// The URL's text with its password masked (core::url::MaskPassword).
inline std::string UrlMaskPassword(core::url::URL u) {
  return core::url::MaskPassword(std::move(u));
}

// Masks what looks like a password in a text that may not parse.
using core::url::MaskPasswordInText;

}  // namespace rza::agents::metricagent
