#pragma once
// Self-telemetry: the agent's own API traffic and the ticks its periodic
// tasks missed, as telemetry samples on the same queue as the metrics.
// Point names carry the program name scrubbed into one component (N):
//
//   agents.N.api.total.req_count         d  requests since start-up
//   agents.N.api.total.bytes_sent        d  bytes sent since start-up
//   agents.N.api.<endpoint>.bytes_sent   d  per endpoint key
//   agents.all.api.total.bytes_sent      c  growth since the previous tick, when it grew
//   agents.all.api.total.req_count       c  likewise
//   agents.N.dropped_ticks               c  running total over the watched tickers
//   agents.N.<subscription>.dropped_ticks g  in a second in which the ticker's total changed

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "agents/checkin/state.h"
#include "agents/common/polytick/ticker.h"
#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "core/telemetry/telemetry.h"

namespace rza::agents::sys {

using SampleQueue = core::chan::Chan<core::telemetry::Sample>;

// One sample per tick until the tick queue is closed; Ok to `state` after each.
void GetApiTraffic(SampleQueue& samples, uint64_t host_id, std::string_view name,
                   common::polytick::TickQueue& ticks, checkin::State& state);

// One sample per second of its own timer until every ticker in the list has
// stopped (never, for an empty list).
void GetMissedMultiticks(SampleQueue& samples, uint64_t host_id, std::string_view name,
                         const std::vector<std::shared_ptr<common::polytick::Ticker>>& tickers,
                         core::clock::Clock& clock = core::clock::Real());

}  // namespace rza::agents::sys
