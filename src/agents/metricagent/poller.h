#pragma once
// The metric poller: once per tick it reads the catalogue's five selectors in
// parallel through the Jolokia connection and puts one telemetry sample with
// the catalogued points (and the derived statements sum) on the sample queue.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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
// is closed. Each tick's sample is put on `samples` (waiting while it is
// full); every tick ends with Ok to check-in, also when no selector could be
// read.
void GetStatus(core::chan::Chan<core::telemetry::Sample>& samples,
               common::polytick::TickQueue& ticks, std::shared_ptr<const DivozDB> db,
               checkin::State& state, uint64_t host_id);

// The per-tick work of the poller. Each selector has a reader task of its
// own for the poller's whole life: a tick hands every reader the tick's
// sample at once and waits until all have finished, so the reads run in
// parallel without starting five threads a second (on a virtual machine a
// thread's start and end cost more CPU than its read and parse). A fault in
// a reader ends the process, as in any plain task.
class Poller {
 public:
  Poller(std::shared_ptr<const DivozDB> db, uint64_t host_id);
  ~Poller();  // ends the readers and waits for them
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // One tick: the sample, stamped with the host and the tick's second; it
  // has no points when no selector gave any.
  core::telemetry::Sample Poll(Tick tick);

 private:
  struct Job;
  struct Reader;

  const std::shared_ptr<const DivozDB> db_;
  const uint64_t host_id_;
  const Catalogue catalogue_;
  std::vector<std::unique_ptr<Reader>> readers_;
};

// One selector read: logs "error retrieving" when the request fails, else
// adds the catalogued members of the answer to the sample under `mu`.
void ReadSelector(const DivozDB& db, std::string_view selector, const SelectorRows& rows,
                  std::mutex& mu, core::telemetry::Sample& sample);

// The members of one answer's "value" that have rows, checked and added to
// the sample under `mu`; a member of the wrong shape is skipped with a warning.
void TakeMembers(const nlohmann::json& value, bool wildcard, const SelectorRows& rows,
                 std::mutex& mu, core::telemetry::Sample& sample);

}  // namespace rza::agents::metricagent
