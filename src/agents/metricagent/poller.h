#pragma once
// The metric poller: once per tick it reads the catalogue's five selectors in
// parallel through the Jolokia connection and puts one telemetry sample with
// the catalogued points (and the derived statements sum) on the sample queue,
// unless no selector gave any.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/checkin/state.h"
#include "agents/common/polytick/ticker.h"
#include "agents/metricagent/catalogue.h"
#include "agents/metricagent/jolokia.h"
#include "core/chan/chan.h"
#include "core/telemetry/telemetry.h"

namespace rza::agents::metricagent {

using Tick = common::polytick::Tick;

// The task "getStatus": runs until the tick queue (its subscription's C())
// is closed. Each tick's sample that has points is put on `samples` (waiting
// while it is full); every tick ends with Ok to check-in, also when no
// selector could be read.
void GetStatus(core::chan::Chan<core::telemetry::Sample>& samples,
               common::polytick::TickQueue& ticks, std::shared_ptr<const DivozDB> db,
               checkin::State& state, uint64_t host_id);

// The per-tick work of the poller. A tick's five reads go out together and
// are driven by the poller's own task: in parallel on the wire, without a
// thread per read (on a virtual machine, threads that wake each other every
// second cost more CPU than the reads and their parsing).
class Poller {
 public:
  Poller(std::shared_ptr<const DivozDB> db, uint64_t host_id);
  Poller(const Poller&) = delete;  // reads_ points into catalogue_
  Poller& operator=(const Poller&) = delete;

  // One tick: the sample, stamped with the host and the tick's second; it
  // has no points when no selector gave any. A selector that cannot be read
  // is logged ("error retrieving") and left out.
  core::telemetry::Sample Poll(Tick tick);

 private:
  struct Read {
    bool wildcard = false;
    const SelectorRows* rows = nullptr;
  };

  // Adds the points of the i-th selector's reply to the sample; the error
  // when the answer fails its checks.
  core::errors::Error Take(size_t i, const JolokiaReply& reply, core::telemetry::Sample& sample);

  const std::shared_ptr<const DivozDB> db_;
  const uint64_t host_id_;
  const Catalogue catalogue_;
  std::vector<std::string> requests_;  // one per selector, in the catalogue's order
  std::vector<Read> reads_;            // the same order
};

// The members of one answer's "value" that have rows, checked and added to
// the sample; a member of the wrong shape is skipped with a warning.
void TakeMembers(const nlohmann::json& value, bool wildcard, const SelectorRows& rows,
                 core::telemetry::Sample& sample);

}  // namespace rza::agents::metricagent
