#pragma once
// The query digester: turns one SQL or CQL statement into its digest (values
// become "?", words are lower-cased, comments removed, blanks reduced, lists
// collapsed, and optionally column, table and condition regions replaced),
// collecting comment text and name/value tags on the way.
//
//   std::string text = ...;                       // destroyed by the call
//   auto r = digest::Digest(text, digest::kMysql);
//   std::string_view d(r.digest.data(), r.digest.size());
//
// The digest is written in place into the caller's buffer: the input text is
// destroyed. Copy it first if it is still needed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/flags.h"
#include "core/digest/settings.h"
#include "core/digest/tag.h"

namespace rza::core::digest {

struct Result {
  // A prefix of the caller's buffer (never "none"; empty for an empty input).
  std::span<char> digest;
  // The statement's first word, or "".
  std::string verb;
  std::vector<Tag> tags;
  // "/* " + the collected comment bodies + "*/", or none.
  std::optional<std::string> comments;
  // The input was longer than the length limit.
  bool truncated = false;

  std::string_view DigestText() const { return {digest.data(), digest.size()}; }
};

// Digests `query` in place. Writes only inside its first
// min(size, maxDigestLen + 63) bytes. Only the first tag parameter is used,
// and only when it is exactly two bytes long (name/value separator, tag
// separator); it then replaces the configured delimiters for this call.
Result Digest(std::span<char> query, SqlDigestFlags flags,
              std::span<const std::string> tagParamsArr = {});
inline Result Digest(std::string& query, SqlDigestFlags flags,
                     std::span<const std::string> tagParamsArr = {}) {
  return Digest(std::span<char>(query.data(), query.size()), flags, tagParamsArr);
}

// As Digest, but the column-strip expressions (SetColumnStripRegexp) and the
// table and condition expressions are ignored: only the flags decide.
Result DigestWithoutStripRegexps(std::span<char> query, SqlDigestFlags flags,
                                 std::span<const std::string> tagParamsArr = {});

// The query-sample relay's comments-only extraction: the collected comment
// text of `text` ("/* ... */"), or none when it has no comment body. Reads
// the text in the CQL dialect (0x800 | 0x4), so a quoted string or a $$
// literal can never open a comment, and without the column-strip
// expressions, so no early end of an INSERT or SET statement cuts the
// comments short. `text` itself is left unchanged.
std::optional<std::string> ExtractComments(std::string_view text);

}  // namespace rza::core::digest
