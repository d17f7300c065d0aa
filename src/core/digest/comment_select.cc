#include "core/digest/comment_select.h"

namespace rza::core::digest {

namespace {

constexpr std::string_view kCommentOpen = "/*";
constexpr std::string_view kCommentClose = "*/";

// The leftmost match of `pattern` in `s`; empty when there is none.
std::string_view firstMatch(const RE2& pattern, std::string_view s) {
  re2::StringPiece in(s.data(), s.size()), m;
  if (!pattern.Match(in, 0, in.size(), RE2::UNANCHORED, &m, 1)) return {};
  return {m.data(), m.size()};
}

// Makes a complete comment of `match`, adding the markers it lacks.
std::string wrapComment(std::string_view match) {
  std::string out;
  if (!match.starts_with(kCommentOpen)) out = "/* ";
  out += match;
  if (!std::string_view(out).ends_with(kCommentClose)) out += " */";
  return out;
}

}  // namespace

std::optional<std::string> SelectComment(std::string_view comments, const RE2* pattern) {
  if (comments.empty()) return std::nullopt;
  if (pattern == nullptr) return std::string(comments);
  std::string_view match = firstMatch(*pattern, comments);
  if (match.empty()) return std::nullopt;
  return wrapComment(match);
}

}  // namespace rza::core::digest
