#pragma once
// Settings of the query agent that the capture-side protocol decoders share,
// and its comment policy, which the CQL decoders apply to query texts. All
// values are fixed at start-up; nothing in this program changes them, so the
// comment policy is off and changes no text.

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "config/values.h"

namespace rza::agents::queryagent {

// Sets the start-up values: the IPv6 switch at "auto", no traced queries, the
// comment policy off. The entry routine calls it once before any task starts.
void Init();

// Three-valued IPv6 switch: "auto" (from Init), "false" or "true".
// Not registered as an option in this program and read by nothing.
extern config::StringChoose SupportIPV6Trilean;

// Query ids to trace. Read and written by nothing in this program.
extern std::set<uint64_t> DebugQueries;

// Switches the comment policy on. The query agent's own switch; the
// query-sample relay has its own.
extern bool SampleOnlyComments;

// Selects the part of the comment text to keep; none keeps all of it.
extern std::unique_ptr<RE2> CommentPattern;

// Applies the comment policy to `text`, given the comment text that the
// digester collected from it: with the policy on, a non-empty text becomes
// the comment text, or the first match of CommentPattern in it made into a
// complete comment; it becomes empty when there is no comment or no match.
void ApplyCommentsToSample(std::string& text, std::string_view comments);

}  // namespace rza::agents::queryagent
