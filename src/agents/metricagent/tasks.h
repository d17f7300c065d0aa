#pragma once
// Starting the agent's long-running tasks under the fault-tolerant runner,
// and the aggregator task.

#include <functional>
#include <string>

#include "agents/checkin/state.h"
#include "agents/common/aggregator/launcher.h"
#include "agents/common/polytick/ticker.h"
#include "core/aggregator/sender.h"
#include "core/task/task.h"

namespace rza::agents::metricagent {

// Starts `fn` in a task of its own under robustly::Run with robustlyOptions
// and returns at once; the runner's fault count is dropped.
core::task::Handle GoRobust(std::string name, std::function<void()> fn);

// The starter of the aggregator task: adds to the launcher's body the task,
// the fault-tolerant runner, the option values and the exit token.
// Starts, under robustly::Run with robustlyOptions, the aggregator launcher
// and sender on `samples` with the options aggr-uri and aggr-bin-proto as
// they stand when its body runs. The caller has taken the token from
// `exited`; the task puts it back only once no sender runs any more, that
// is when a sender has returned normally after draining the closed queue.
// A sender that faults gives nothing back: the runner starts it again and
// the new run still holds the token. `opt` reaches the launcher; a null
// line_logger stands for the process's standard line logger.
core::task::Handle SendToAggregator(core::aggregator::SampleQueue& samples,
                                    core::aggregator::ExitQueue& exited,
                                    common::aggregator::Options opt = {});

// The parts of a task body. A body registers its check-in name, subscribes
// to the ticker, runs its routine and leaves again:
//
//   GoRobust("getStatus", [&] {
//     CheckedIn("getStatus", [&](checkin::State& state) {
//       Subscribed(*ticker, "getStatus", [&](TickQueue& ticks) { GetStatus(..., ticks, state); });
//     });
//   });

// Registers `name` with check-in and sets it to exited however `routine`
// ends, a fault included.
void CheckedIn(std::string_view name, const std::function<void(checkin::State&)>& routine);

// Subscribes to `ticker` under `name` and runs `routine` with the tick
// queue. Unsubscribes only when the routine returns normally: after a fault
// the runner runs the body again and its new subscription replaces this one,
// whereas an unsubscribe on the way out of the fault could empty the
// registry while the task restarts and release the ticker's finish signal
// (and with it the closing of the sample queue) under a live writer.
void Subscribed(common::polytick::Ticker& ticker, const std::string& name,
                const std::function<void(common::polytick::TickQueue&)>& routine);

// The same with a dry subscription (registered, no ticks) for a routine with
// a timer of its own that must still hold the finish signal back.
void DrySubscribed(common::polytick::Ticker& ticker, const std::string& name,
                   const std::function<void()>& routine);

}  // namespace rza::agents::metricagent
