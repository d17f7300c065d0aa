#pragma once
// The only forms in which a URL with credentials is ever shown: its password
// replaced by "...." ("..." when empty), the user name kept.

#include <string>
#include <string_view>

#include "core/url/url.h"

namespace rza::core::url {

// The URL's text with a non-empty password shown as "...." and an empty one
// as "..."; without a password it is the URL's text unchanged.
std::string MaskPassword(URL u);

// For texts that may not even parse: the part between the first ':' after
// the authority's start and the last '@' is taken for the password and
// masked as above. Masks more than MaskPassword where a text has an '@' in
// its path, never less.
std::string MaskPasswordInText(std::string_view text);

// Parse, for texts that may carry a password: the parser's error quotes the
// text, so it is worded from the masked text instead. A text that parses only
// once masked failed on its user information ("net/url: invalid userinfo").
errors::Result<URL> ParseMasked(std::string_view text);

}  // namespace rza::core::url
