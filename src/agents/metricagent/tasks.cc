/*
 * Starts the agent's tasks under robustly::Run with the shared robustlyOptions, and provides the
 * check-in and ticker-subscription wrappers that task bodies nest.
 */
#include "agents/metricagent/tasks.h"

#include "agents/metricagent/settings.h"
#include "log/log.h"
#include "robustly/robustly.h"

namespace rza::agents::metricagent {

core::task::Handle GoRobust(std::string name, std::function<void()> fn) {
  return core::task::Go(std::move(name),
                        [fn = std::move(fn)] { robustly::Run(fn, robustlyOptions); });
}

core::task::Handle SendToAggregator(core::aggregator::SampleQueue& samples,
                                    core::aggregator::ExitQueue& exited,
                                    common::aggregator::Options opt) {
  // A caller that leaves line_logger unset gets the process's standard line logger.
  if (!opt.line_logger) opt.line_logger = log::LineLogger;
  return core::task::Go("SendToAggregator", [&samples, &exited, opt = std::move(opt)] {
    // The senders are given no exit queue: they would hand the token back on
    // a fault too, while the runner starts the next sender on the same queue.
    robustly::Run(
        [&] {
          common::aggregator::SendToAggregator(Opts.aggr_uri.items, Opts.aggr_bin_proto, samples,
                                               nullptr, opt);
        },
        robustlyOptions);
    // Reached only once robustly::Run returns, that is, once the sender has returned without the
    // runner starting it again; only then is the token handed back.
    exited.Put(1);
  });
}

void CheckedIn(std::string_view name, const std::function<void(checkin::State&)>& routine) {
  auto state = checkin::Start(name);
  // The guard sets the state to exited when this scope ends, an exception included.
  checkin::ExitOnLeave exit_on_leave(state);
  routine(*state);
}

void Subscribed(common::polytick::Ticker& ticker, const std::string& name,
                const std::function<void(common::polytick::TickQueue&)>& routine) {
  auto sub = ticker.Subscribe(name);
  // If the routine throws, Unsubscribe is skipped and the subscription stays registered.
  routine(sub->C());
  sub->Unsubscribe();
}

void DrySubscribed(common::polytick::Ticker& ticker, const std::string& name,
                   const std::function<void()>& routine) {
  auto sub = ticker.DrySubscribe(name);
  routine();
  sub->Unsubscribe();
}

}  // namespace rza::agents::metricagent
