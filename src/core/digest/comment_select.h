#pragma once
// The comments-only text policy shared by the query agent and the query-sample
// relay: what is left of a query text when only (part of) its comments may
// be kept.

#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace rza::core::digest {

// From the comment text the digester collected: all of it when there is no
// pattern, else the leftmost match of the pattern made a complete comment
// ("/* " put in front unless it starts with "/*", then " */" appended unless
// it ends with "*/"). None when the comment text is empty or nothing (or only
// an empty text) matches.
std::optional<std::string> SelectComment(std::string_view comments, const RE2* pattern);

}  // namespace rza::core::digest
