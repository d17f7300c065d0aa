#pragma once
// The query-text policy of the relay: what of a sampled query's text may be
// uploaded. The switches are set by the option set at start-up, before any
// task starts, and read without locking afterwards.

#include <cstdint>
#include <memory>
#include <unordered_set>

#include <re2/re2.h>

#include "api-client/records.h"

namespace rza::agents::metricagent {

// Withhold query texts (option disable-sampling-text; forced on whenever a
// comment pattern is configured).
extern bool DisableSamplingText;
// Keep only comment text (option query-comment-pattern is set).
extern bool SampleOnlyComments;
// The part of the comment text to keep; none keeps all of it ("*").
extern std::unique_ptr<RE2> CommentPattern;
// Query IDs whose text is kept while texts are withheld (option sample-text-whitelist).
extern std::unordered_set<uint64_t> SampleTextWhitelist;

// Applies the policy to one record's Text and Truncated. To withhold is to
// leave no text at all (absent, not empty) and Truncated false.
void ApplyTextPolicy(api_client::QuerySample& s);

}  // namespace rza::agents::metricagent
