#pragma once
// The senders that drain the telemetry sample queue to the aggregator:
// plain-text lines over datagrams, or binary batches over a stream or over
// datagrams (paced within the second).
//
// Each returns once `outbound` is closed and drained. On every return, a
// fault included, it first closes its client and then puts 1 on `quit`
// (waiting for room): the exit token the shutdown procedure waits for.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "core/log/logger.h"
#include "core/telemetry/telemetry.h"

namespace rza::core::aggregator {

using SampleQueue = chan::Chan<telemetry::Sample>;
using ExitQueue = chan::Chan<int>;

// A uniform random integer in [0, bound).
using RandomBelow = std::function<int64_t(int64_t bound)>;

struct SenderOptions {
  // Wall time for pacing, monotonic time for the 60-second message limit. Null: the real clock.
  clock::Clock* clock = nullptr;
  // The datagram sender's phase. Null: a generator seeded with the clock's
  // wall time in nanoseconds.
  RandomBelow random;
};

// The plain-text sender: the wire end of the aggregator task, for the one
// address it is given (the launcher of the same name chooses it; the agent's
// task starter of the same name runs the launcher).
// Needs a datagram transport (a stream client is the fault
// "plain over unix socket not yet supported"). `quit` and `l` may be null:
// without a logger the messages are skipped and a client that cannot be
// created is a fault instead of a fatal exit.
void SendToAggregator(SampleQueue& outbound, ExitQueue* quit, std::string_view uri,
                      const std::shared_ptr<log::Logger>& l, const SenderOptions& opt = {});

// Binary batches: the stream sender on a stream transport, the paced
// datagram sender on a datagram transport.
void SendGobsToAggregator(SampleQueue& outbound, ExitQueue* quit, std::string_view uri,
                          const std::shared_ptr<log::Logger>& l, const SenderOptions& opt = {});

}  // namespace rza::core::aggregator
