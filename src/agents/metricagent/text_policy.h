#pragma once
// The query-text policy of the relay: what of a sampled query's text may be
// uploaded. Its switches come from the option set (disable-sampling-text,
// query-comment-pattern, sample-text-whitelist) and are fixed before the
// uploader starts.

#include <cstdint>
#include <set>

#include <re2/re2.h>

#include "api-client/records.h"

namespace rza::agents::metricagent {

struct TextPolicy {
  // Withhold query texts, except those of whitelisted query IDs (forced on
  // whenever a comment pattern is configured).
  bool DisableSamplingText = false;
  // Keep only comment text.
  bool SampleOnlyComments = false;
  // The part of the comment text to keep; none keeps all of it.
  const RE2* CommentPattern = nullptr;
  // Query IDs whose text is kept while texts are withheld; none: no ID.
  const std::set<uint64_t>* SampleTextWhitelist = nullptr;
};

// Applies the policy to one record's Text and Truncated. To withhold is to
// leave no text at all (absent, not empty) and Truncated false.
void ApplyTextPolicy(const TextPolicy& p, api_client::QuerySample& s);

}  // namespace rza::agents::metricagent
