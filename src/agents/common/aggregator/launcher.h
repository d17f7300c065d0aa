#pragma once
// The body of the agent's aggregator task: find the first configured
// aggregator address that accepts a probe, then run the sender of the
// configured protocol on it until the sample queue is closed and drained.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/aggregator/sender.h"
#include "core/clock/clock.h"
#include "core/log/logger.h"

namespace rza::agents::common::aggregator {

inline constexpr std::string_view kTaskName = "aggregator.SendToAggregator";

struct Options {
  // The process's standard line logger, read when the sender starts (after
  // start-up has chosen the log destination). Null, or returning null: the
  // sender runs without a logger.
  std::function<std::shared_ptr<core::log::Logger>()> line_logger;
  // Probe timing and the sender's pacing. Null: the real clock.
  core::clock::Clock* clock = nullptr;
  // The datagram sender's phase; null: seeded from the clock.
  core::aggregator::RandomBelow random;
};

// The body of the aggregator task: adds to the senders the choice of
// address and the check-in; the agent's task starter of the same name runs it.
// Probes the addresses in order inside one 4-second window counted from the
// start (the first failing address is retried every 300 ms until the window
// has passed; later ones get one probe each), logs its choice and runs
// core::aggregator::SendGobsToAggregator (useBinProto) or SendToAggregator
// on the chosen address with `samples` and `sendToAggrExited`. Reports to
// check-in under kTaskName. With no usable address it ends the process:
// FATAL "No valid aggregator URIs", status 1.
void SendToAggregator(const std::vector<std::string>& aggregatorURI, bool useBinProto,
                      core::aggregator::SampleQueue& samples,
                      core::aggregator::ExitQueue* sendToAggrExited, const Options& opt = {});

}  // namespace rza::agents::common::aggregator
