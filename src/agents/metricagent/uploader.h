#pragma once
// The query-sample uploader: once a tick, everything queued since the last
// tick goes to the API in one call, after the text policy.

#include <string>

#include "agents/common/polytick/ticker.h"
#include "agents/metricagent/sniffer.h"
#include "agents/metricagent/text_policy.h"
#include "api-client/services.h"

namespace rza::agents::metricagent {

inline constexpr std::string_view kSendQuerySamplesTask = "sendQuerySamplesToAPI";
// Ticks between two summary lines.
inline constexpr int kSummaryTicks = 60;

// Runs until `ticks` or `q` is closed; then uploads what is left once more
// and logs the last summary. Each tick: drain `q` without waiting, apply the
// text policy to each record, and upload the batch (when not empty) with
// `api`; a failed upload is logged ("error sending %d samples to API: %s")
// and dropped. A record that JSON cannot represent (a non-finite latency or
// plan number, a complex plan) is dropped with a warning; the rest go.
void SendQuerySamplesToAPI(QuerySampleQueue& q, agents::common::polytick::TickQueue& ticks,
                           api_client::QueriesService& api, const TextPolicy& policy);

// Why the record has no JSON form ("json: unsupported value: NaN", ...), or
// "" when it has one.
std::string JsonProblem(const api_client::QuerySample& s);

}  // namespace rza::agents::metricagent
