#pragma once
// The Jolokia base URL: its checks, and the only forms in which it is ever
// shown (password masked).

#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/url/url.h"

namespace rza::agents::metricagent {

// Validates a Jolokia base URL: scheme "http" or "https", a host and a port
// from 1 to 65534, no path, query or fragment. The error texts quote the
// input with its password masked.
core::errors::Result<core::url::URL> ParseURL(std::string_view text);

// The URL's text with a non-empty password shown as "...." and an empty one
// as "..."; without a password it is the URL's text unchanged.
std::string UrlMaskPassword(core::url::URL u);

// For texts that may not even parse: the part between the first ':' after
// the authority's start and the last '@' is taken for the password and
// masked as above. Masks more than UrlMaskPassword where a text has an '@'
// in its path, never less.
std::string MaskPasswordInText(std::string_view text);

}  // namespace rza::agents::metricagent
