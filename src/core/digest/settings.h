#pragma once
// Process-wide digester settings. They are written by the start-up task
// before the first digest is made and only read afterwards, so digests read
// them without locking.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <re2/re2.h>

#include "core/digest/flags.h"
#include "core/errors/error.h"

namespace rza::core::digest {

// The default length limit: the largest signed 32-bit value minus the 63
// bytes of look-ahead.
inline constexpr std::int64_t kMaxDigestLenDefault = 2147483583;

struct Settings {
  // Input bytes digested; longer inputs are truncated.
  std::int64_t maxDigestLen = kMaxDigestLenDefault;
  // Byte 0 separates a tag's name from its value, byte 1 separates tags.
  std::string tagDelimiters = "= ";
  // Column-strip expressions per verb: when set and the verb's flag bit is
  // off, that verb's columns are stripped from digests that match.
  std::shared_ptr<const re2::RE2> stripInsertRegexp, stripSelectRegexp, stripUpdateRegexp;
  // Table and condition expressions (nothing in this program sets them).
  std::shared_ptr<const re2::RE2> stripTablesRegexp, stripWhereClauseRegexp;
  // Identifier prefixes whose remainder collapses to "?".
  std::vector<std::string> collapsibleIdPrefix;
  // When the text contains one of these, matchTriggerFlags join the call's flags.
  std::vector<std::string> digestMatchTriggers;
  SqlDigestFlags matchTriggerFlags;
  // Tags with these normalised names are not returned.
  std::unordered_set<std::string> blacklistedTags;
  // A listed word (mapped to true) ends the digest early.
  std::unordered_map<std::string, bool> digestingStopwords;
};

// The settings in force. Mutable access is for start-up code and tests only.
const Settings& CurrentSettings();
Settings& MutableSettings();

// Sets the length limit; a negative value or one above the default means no
// practical limit.
void SetMaxDigestLen(std::int64_t n);

// Sets the column-strip expression of each verb ("insert", "select",
// "update"; all three when `verbs` is empty). An empty `r` clears them.
inline constexpr std::string_view kUnsupportedVerb = "unsupported verb: ";
core::errors::Error SetColumnStripRegexp(std::string_view r, std::span<const std::string> verbs);

// The value behind the `tag-delimiters` option: a text of at most two bytes,
// padded with blanks to two characters. The program's option registry wraps
// it; the digester itself knows nothing of options.
inline constexpr std::string_view kTooManyDelimiters = "too many delimiters provided";
class DelimitersFlag {
 public:
  // Bound to the process-wide delimiters.
  DelimitersFlag();
  explicit DelimitersFlag(std::string* target) : target_(target) {}
  core::errors::Error Set(std::string_view v);
  std::string String() const { return *target_; }

 private:
  std::string* target_;
};

}  // namespace rza::core::digest
