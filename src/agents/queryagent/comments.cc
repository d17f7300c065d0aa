// The query agent's comment policy: a query text is replaced by (part of) the
// comment text that the digester collected from it.

#include <re2/re2.h>

#include "agents/queryagent/queryagent.h"

namespace rza::agents::queryagent {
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

void ApplyCommentsToSample(std::string& text, std::string_view comments) {
  if (!SampleOnlyComments || text.empty()) return;
  if (comments.empty()) {
    text.clear();
    return;
  }
  if (!CommentPattern) {
    text = comments;
    return;
  }
  std::string_view match = firstMatch(*CommentPattern, comments);
  if (match.empty()) {
    text.clear();
    return;
  }
  text = wrapComment(match);
}

}  // namespace rza::agents::queryagent
