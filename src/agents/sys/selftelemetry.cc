#include "agents/sys/selftelemetry.h"

#include <chrono>
#include <string>

#include "api-client/stats.h"
#include "core/steady/steady.h"
#include "core/ts/ts.h"

namespace rza::agents::sys {

namespace {

using core::telemetry::Sample;
using core::telemetry::ScrubMetricNameComponent;

constexpr std::string_view kAllBytesSent = "agents.all.api.total.bytes_sent";
constexpr std::string_view kAllReqCount = "agents.all.api.total.req_count";
constexpr std::string_view kTicker = "ticker";

// The shared ticker ticks on whole wall-clock seconds, and the agent's tasks
// are awake just after each of them. This timer's first wake comes as
// closely after one such second, so that each of its wakes (and the send to
// the aggregator that follows it) falls where the processor is busy anyway
// instead of alone on an idle one, which costs far more than the work done.
// From then on the timer runs by itself, one second at a time, and nothing
// holds it to the wall clock.
constexpr auto kAfterSharedTick = std::chrono::milliseconds(1);

core::clock::MonoTime FirstWake(core::clock::Clock& clock) {
  const auto into_second = clock.Now().time_since_epoch() % std::chrono::seconds(1);
  return clock.Mono() + (std::chrono::seconds(1) - into_second) + kAfterSharedTick;
}

RZA_STEADY void Add(Sample& s, const std::string& name, double value, char type) {
  s.Points[name] = core::telemetry::Specimen{name, value, static_cast<uint8_t>(type)};
}

// Adds the growth of `now` over `prev` as a count, remembering `now`, when it grew.
RZA_STEADY void AddGrowth(Sample& s, std::string_view name, uint64_t now, uint64_t& prev) {
  if (now <= prev) return;
  Add(s, std::string(name), static_cast<double>(now - prev), 'c');
  prev = now;
}

}  // namespace

RZA_STEADY void GetApiTraffic(SampleQueue& samples, uint64_t host_id, std::string_view name,
                              common::polytick::TickQueue& ticks, checkin::State& state) {
  const std::string prefix = "agents." + ScrubMetricNameComponent(name) + ".api.";
  const std::string req_count = prefix + "total.req_count";
  const std::string bytes_sent = prefix + "total.bytes_sent";
  uint64_t prev_requests = 0, prev_bytes = 0;
  while (auto tick = ticks.Take()) {
    api_client::Stats stats = api_client::GetStats();
    Sample s;
    s.Host = host_id;
    s.Timestamp = core::ts::FromTime(*tick);
    Add(s, req_count, static_cast<double>(stats.requests), 'd');
    Add(s, bytes_sent, static_cast<double>(stats.bytes_sent), 'd');
    AddGrowth(s, kAllBytesSent, stats.bytes_sent, prev_bytes);
    AddGrowth(s, kAllReqCount, stats.requests, prev_requests);
    for (const auto& [key, bytes] : stats.per_endpoint) {
      Add(s, prefix + ScrubMetricNameComponent(key) + ".bytes_sent", static_cast<double>(bytes),
          'd');
    }
    samples.Put(std::move(s));
    state.Ok();
  }
}

RZA_STEADY void GetMissedMultiticks(
    SampleQueue& samples, uint64_t host_id, std::string_view name,
    const std::vector<std::shared_ptr<common::polytick::Ticker>>& tickers,
    core::clock::Clock& clock) {
  const std::string agent = "agents." + ScrubMetricNameComponent(name) + ".";
  const std::string total_name = agent + "dropped_ticks";
  struct Watched {
    bool stopped = false;
    int64_t published = 0;
  };
  std::vector<Watched> watched(tickers.size());
  size_t running = tickers.size();

  // A periodic timer of its own, one second, started just after a shared
  // tick. After a stall (the process stopped, the machine paused) it runs
  // once late, then goes on with its schedule: a sample per missed second,
  // all stamped with the same one, would count their totals many times over.
  core::clock::MonoTime next = FirstWake(clock);
  for (;; next = core::clock::NextDeadline(next, std::chrono::seconds(1), clock.Mono())) {
    while (clock.Mono() < next) clock.Sleep(next - clock.Mono());
    Sample s;
    s.Host = host_id;
    s.Timestamp = core::ts::FromTime(clock.Now());
    int64_t total = 0;
    for (size_t i = 0; i < tickers.size(); ++i) {
      auto& t = *tickers[i];
      int64_t dropped = t.Dropped();
      total += dropped;
      if (watched[i].stopped) continue;
      if (t.Stopped()) {
        watched[i].stopped = true;
        if (--running == 0) return;
      }
      if (dropped == watched[i].published) continue;
      watched[i].published = dropped;
      for (const auto& [sub, count] : t.DroppedDetails()) {
        if (count == 0 || sub == kTicker) continue;
        std::string scrubbed = ScrubMetricNameComponent(sub);
        if (scrubbed.empty()) continue;
        Add(s, agent + scrubbed + ".dropped_ticks", static_cast<double>(count), 'g');
      }
    }
    Add(s, total_name, static_cast<double>(total), 'c');
    samples.Put(std::move(s));
  }
}

}  // namespace rza::agents::sys
