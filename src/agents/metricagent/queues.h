#pragma once
// The queues that connect the agent's tasks, and their capacities.

#include <cstddef>
#include <memory>

#include "agents/eventreporter/eventreporter.h"
#include "api-client/records.h"
#include "core/aggregator/sender.h"
#include "core/chan/chan.h"

namespace rza::agents::metricagent {

// Telemetry samples: the poller and the self-telemetry reporters to the aggregator sender.
using SampleQueue = core::aggregator::SampleQueue;
inline constexpr size_t kSampleQueueCapacity = 400;
// Query samples: the socket handler to the uploader.
using QuerySampleQueue = core::chan::Chan<std::shared_ptr<api_client::QuerySample>>;
inline constexpr size_t kQuerySampleQueueCapacity = 256;
// Events: the connection loop to the event reporter.
using EventQueue = eventreporter::EventQueue;
inline constexpr size_t kEventQueueCapacity = 40;
// The aggregator sender's exit signal: holds one token while no sender runs.
using ExitQueue = core::aggregator::ExitQueue;

}  // namespace rza::agents::metricagent
