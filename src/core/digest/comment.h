#pragma once
// The block-comment handler: collects comment bodies and extracts
// name/value tags from them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/digest/flags.h"
#include "core/digest/settings.h"
#include "core/digest/slice.h"
#include "core/digest/tag.h"

namespace rza::core::digest {

struct CommentScan {
  std::int64_t consumed;
  bool blankFollows;
};

// s starts with "/*". Appends tags to `tags` and, with keep_comments, the
// body to `comments`; rewrites the tag bytes in place.
CommentScan SkipDashStarComment(Slice s, std::vector<Tag>& tags, char sep, char split,
                                SqlDigestFlags flags, std::optional<std::string>& comments,
                                const Settings& settings);

}  // namespace rza::core::digest
