// Self-telemetry: the API-traffic and dropped-tick samples.

#include "agents/sys/selftelemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "api-client/stats.h"
#include "support/counting_state.h"
#include "support/stepping_clock.h"

namespace sys = rza::agents::sys;
namespace polytick = rza::agents::common::polytick;
using rza::core::telemetry::Sample;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

using Points = std::map<std::string, std::pair<double, char>>;

// Flattens a sample into name -> (value, type letter), checking that each map key equals its
// point's Name.
Points Of(const Sample& s) {
  Points out;
  for (const auto& [name, sp] : s.Points) {
    EXPECT_EQ(name, sp.Name);
    out[name] = {sp.Value, static_cast<char>(sp.Type)};
  }
  return out;
}

TEST(GetApiTraffic, TotalsEveryTickGrowthOnlyWhenItGrew) {
  sys::SampleQueue samples(10);
  polytick::TickQueue ticks(1);
  rza::testing::CountingState state("GetApiTraffic");
  const auto t0 = rza::core::clock::WallTime(std::chrono::seconds(1700000000));
  // The request counters are process-wide, so the test requires them to start at zero; every
  // expected count below is absolute.
  ASSERT_EQ(rza::api_client::GetStats().requests, 0u);
  // The reporter produces one sample per tick and returns once the tick queue is closed.
  std::thread reporter([&] { sys::GetApiTraffic(samples, 42, "ro-zavur-azereza", ticks, state); });
  auto tick = [&](int n) {
    // Each Put is paired with a Take, so every returned sample belongs to that tick.
    ticks.Put(t0 + std::chrono::seconds(n));
    auto s = samples.Take();
    EXPECT_TRUE(s);
    return s.value_or(Sample{});
  };

  Sample first = tick(0);  // nothing sent yet: totals only
  // Worked totals: 100 + 200 + 50 = 350 bytes over 3 requests. By first path segment, "hosts" gets
  // 100 + 50 = 150 and "events" gets 200.
  rza::api_client::CountRequest("/hosts/42/agents/ro-zavur-azereza/checkin", 100);
  rza::api_client::CountRequest("/events", 200);
  rza::api_client::CountRequest("/hosts/42/credentials", 50);
  Sample second = tick(1);
  Sample third = tick(2);  // no request since: no growth
  ticks.Close();
  reporter.join();

  EXPECT_EQ(first.Host, 42u);
  EXPECT_EQ(first.Timestamp.Seconds(), 1700000000u);
  // The agent name appears with dashes turned into underscores.
  EXPECT_EQ(Of(first), (Points{{"agents.ro_zavur_azereza.api.total.bytes_sent", {0, 'd'}},
                               {"agents.ro_zavur_azereza.api.total.req_count", {0, 'd'}}}));
  Points totals = {{"agents.ro_zavur_azereza.api.total.bytes_sent", {350, 'd'}},
                   {"agents.ro_zavur_azereza.api.total.req_count", {3, 'd'}},
                   {"agents.ro_zavur_azereza.api.hosts.bytes_sent", {150, 'd'}},
                   {"agents.ro_zavur_azereza.api.events.bytes_sent", {200, 'd'}}};
  Points grown = totals;
  // The "agents.all" counter points appear only in the sample taken after the counts grew.
  grown["agents.all.api.total.bytes_sent"] = {350, 'c'};
  grown["agents.all.api.total.req_count"] = {3, 'c'};
  EXPECT_EQ(Of(second), grown);
  EXPECT_EQ(Of(third), totals);
  EXPECT_EQ(third.Timestamp.Seconds(), 1700000002u);
  // One successful state report per tick.
  EXPECT_EQ(state.oks, 3);
}

// A ticker whose counts a test scripts.
class FakeTicker final : public polytick::Ticker {
 public:
  int64_t Dropped() override {
    std::lock_guard<std::mutex> l(mu_);
    return dropped_;
  }
  std::map<std::string, int64_t> DroppedDetails() override {
    std::lock_guard<std::mutex> l(mu_);
    ++details_reads_;
    auto d = details_;
    // Adds the total under "ticker" beside the per-subscription counts. No expected sample below
    // has a point for it.
    d["ticker"] = dropped_;
    return d;
  }
  // The members the reporter does not use return empty or false. FinishCh and StopCh share one
  // latch that nothing closes.
  std::shared_ptr<polytick::Subscriber> DrySubscribe(const std::string&) override { return {}; }
  rza::core::chan::Latch& FinishCh() override { return latch_; }
  bool IsSubscribed(const std::string&) override { return false; }
  void Stop() override {
    std::lock_guard<std::mutex> l(mu_);
    stopped_ = true;
  }
  rza::core::chan::Latch& StopCh() override { return latch_; }
  bool Stopped() override {
    std::lock_guard<std::mutex> l(mu_);
    return stopped_;
  }
  std::shared_ptr<polytick::Subscriber> Subscribe(const std::string&) override { return {}; }
  std::string String() override { return "fake"; }

  // Replaces the counts and sets dropped_ to their sum: {getStatus 5, SendLoop 1, !!! 2} gives 8.
  void Set(std::map<std::string, int64_t> details) {
    std::lock_guard<std::mutex> l(mu_);
    details_ = std::move(details);
    dropped_ = 0;
    for (const auto& [k, v] : details_) dropped_ += v;
  }
  int details_reads() {
    std::lock_guard<std::mutex> l(mu_);
    return details_reads_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, int64_t> details_;
  int64_t dropped_ = 0;
  bool stopped_ = false;
  int details_reads_ = 0;
  rza::core::chan::Latch latch_;
};

// Runs the reporter on a stepping clock; before its n-th second (n from 1)
// `script(n)` changes the tickers. Returns the samples it sent.
std::vector<Sample> RunMissed(const std::vector<std::shared_ptr<polytick::Ticker>>& tickers,
                              const std::function<void(int)>& script, size_t max_samples = 100) {
  // script(n) runs before the n-th sleep, with n counting from 1. GetMissedMultiticks returns only
  // when every ticker has stopped. The queue holds max_samples + 1 entries, then is closed and
  // drained.
  rza::testing::SteppingClock clock;
  int second = 0;
  clock.BeforeSleep([&] { script(++second); });
  sys::SampleQueue samples(max_samples + 1);
  sys::GetMissedMultiticks(samples, 7, "ro-zavur-azereza", tickers, clock);
  samples.Close();
  std::vector<Sample> out;
  while (auto s = samples.Take()) out.push_back(*s);
  return out;
}

TEST(GetMissedMultiticks, PerSubscriptionPointsOnlyWhenTheTotalChanged) {
  auto t = std::make_shared<FakeTicker>();
  auto samples = RunMissed({t}, [&](int second) {
    switch (second) {
      case 2:
        t->Set({{"getStatus", 4}, {"SendLoop", 0}});
        break;
      case 4:
        t->Set({{"getStatus", 5}, {"SendLoop", 0}});
        break;
      case 5:
        t->Set({{"getStatus", 5}, {"SendLoop", 1}});
        break;
      case 6:
        t->Set({{"getStatus", 5}, {"SendLoop", 1}, {"!!!", 2}});  // scrubs to nothing
        break;
      case 7:
        t->Stop();
        break;
      default:
        break;
    }
  });
  // Subscription names appear lowercased ("getStatus" becomes "getstatus").
  const std::string total = "agents.ro_zavur_azereza.dropped_ticks";
  const std::string get_status = "agents.ro_zavur_azereza.getstatus.dropped_ticks";
  const std::string send_loop = "agents.ro_zavur_azereza.sendloop.dropped_ticks";
  // Trace: in second 1 nothing is set, giving total 0. Second 2 gives 4 plus getstatus. In second
  // 3 nothing changed, so only the total is sent. Second 4 gives 5; second 5 gives 6 with both
  // gauges. In second 6, "!!!" adds 2 for a total of 8 but has no point of its own. Zero counts
  // such as SendLoop 0 never appear.
  std::vector<Points> want = {
      {{total, {0, 'c'}}},
      {{total, {4, 'c'}}, {get_status, {4, 'g'}}},
      {{total, {4, 'c'}}},
      {{total, {5, 'c'}}, {get_status, {5, 'g'}}},
      {{total, {6, 'c'}}, {get_status, {5, 'g'}}, {send_loop, {1, 'g'}}},
      {{total, {8, 'c'}}, {get_status, {5, 'g'}}, {send_loop, {1, 'g'}}},
  };
  ASSERT_EQ(samples.size(), want.size());  // the stopped second sends nothing
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Of(samples[i]), want[i]);
    EXPECT_EQ(samples[i].Host, 7u);
    EXPECT_EQ(samples[i].Timestamp.Seconds(), 1700000000u + i + 1);
  }
}

TEST(GetMissedMultiticks, RunsUntilEveryTickerStoppedAndCountsStoppedOnes) {
  auto a = std::make_shared<FakeTicker>();
  auto b = std::make_shared<FakeTicker>();
  a->Set({{"x", 3}});
  auto samples = RunMissed({a, b}, [&](int second) {
    // From second 2 `a` is stopped, but b is still running.
    if (second == 2) a->Stop();
    if (second == 3) b->Set({{"y", 1}});
    if (second == 4) b->Stop();
  });
  // Second 1 gives x at 3. Second 2 repeats total 3 without gauges, since it did not change.
  // Second 3 adds y for a total of 4. In second 4 both tickers are stopped, so no sample is sent.
  ASSERT_EQ(samples.size(), 3u);
  // The second in which `a` is found stopped still publishes it (the other runs on).
  EXPECT_EQ(Of(samples[0]), (Points{{"agents.ro_zavur_azereza.dropped_ticks", {3, 'c'}},
                                    {"agents.ro_zavur_azereza.x.dropped_ticks", {3, 'g'}}}));
  EXPECT_EQ(Of(samples[1]), (Points{{"agents.ro_zavur_azereza.dropped_ticks", {3, 'c'}}}));
  EXPECT_EQ(Of(samples[2]), (Points{{"agents.ro_zavur_azereza.dropped_ticks", {4, 'c'}},
                                    {"agents.ro_zavur_azereza.y.dropped_ticks", {1, 'g'}}}));
}

// The timer's first wake comes just after the next whole wall-clock second
// (when the shared ticker ticks), wherever in a second it started; from then
// on one second apart, each sample stamped with the second just begun.
TEST(GetMissedMultiticks, FirstWakeJustAfterAWholeSecondThenEverySecond) {
  using std::chrono::milliseconds;
  for (const milliseconds into : {milliseconds(0), milliseconds(250), milliseconds(999)}) {
    SCOPED_TRACE(into.count());
    auto t = std::make_shared<FakeTicker>();
    rza::testing::SteppingClock clock(into);
    int second = 0;
    clock.BeforeSleep([&] {
      if (++second == 4) t->Stop();
    });
    sys::SampleQueue samples(10);
    sys::GetMissedMultiticks(samples, 7, "ro-zavur-azereza", {t}, clock);
    // Worked: starting 250 ms into a second, the first sleep is 1000 - 250 + 1 = 751 ms, landing 1
    // ms after the whole second; starting at 0 it is 1001 ms.
    const std::vector<std::chrono::nanoseconds> want = {milliseconds(1000) - into + milliseconds(1),
                                                        milliseconds(1000), milliseconds(1000),
                                                        milliseconds(1000)};
    EXPECT_EQ(clock.Sleeps(), want);
    samples.Close();
    uint32_t stamp = 1700000001;
    while (auto s = samples.Take()) EXPECT_EQ(s->Timestamp.Seconds(), stamp++);
    // Three samples, stamped 1 to 3. The ticker is stopped before the fourth sleep, so the round
    // after it sends nothing.
    EXPECT_EQ(stamp, 1700000004u);
  }
}

// The process stopped for a while (a paused machine, a debugger) while the
// timer waited for its third second: it runs once, late, for every second it
// missed, then goes back to its schedule (a second apart, just after the
// whole second) rather than sending a sample per missed second at once, all
// stamped with the same second.
TEST(GetMissedMultiticks, AfterAStallOneLateRoundThenBackOnSchedule) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds stall;
    milliseconds wait_after_late_round;  // to the first deadline after the late round
  };
  // The stall hits before the third sleep. At 20 s the clock wakes at 23.001, so the next
  // deadline, 24.001, is 1000 ms away. At 20.5 s it wakes at 23.501, leaving 500 ms to that
  // deadline.
  for (const Case& c : {Case{milliseconds(20000), milliseconds(1000)},
                        Case{milliseconds(20500), milliseconds(500)}}) {
    SCOPED_TRACE(c.stall.count());
    auto t = std::make_shared<FakeTicker>();
    rza::testing::SteppingClock clock;
    int sleeps = 0;
    clock.BeforeSleep([&] {
      if (++sleeps == 3) clock.Advance(c.stall);
      if (sleeps == 6) t->Stop();
    });
    sys::SampleQueue samples(100);
    sys::GetMissedMultiticks(samples, 7, "ro-zavur-azereza", {t}, clock);
    samples.Close();
    std::vector<uint32_t> stamps;
    while (auto s = samples.Take()) stamps.push_back(s->Timestamp.Seconds());
    // Only one sample is sent for the stalled stretch, stamped 23 rather than one for each of the
    // missed seconds.
    EXPECT_EQ(stamps,
              (std::vector<uint32_t>{1700000001, 1700000002, 1700000023, 1700000024, 1700000025}));
    const std::vector<std::chrono::nanoseconds> want = {milliseconds(1001), milliseconds(1000),
                                                        milliseconds(1000), c.wait_after_late_round,
                                                        milliseconds(1000), milliseconds(1000)};
    EXPECT_EQ(clock.Sleeps(), want);
  }
}

}  // namespace
