// Durable event types (none in the program): retried until accepted. Alone in
// its process, since a registered durable type changes every later run.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "agents/eventreporter/eventreporter.h"
#include "core/fault/fault.h"
#include "fake_sink.h"

namespace er = rza::agents::eventreporter;
using rza::testing::FakeSink;
using rza::testing::MakeEvent;
using namespace std::chrono_literals;
namespace clk = rza::core::clock;

namespace {

// The process's clock, which the test can move forward at once: what a
// process that was stopped for a while finds on waking. Keeps its first
// monotonic reading, where the schedule of a timer started on it begins.
class JumpingClock final : public clk::Clock {
 public:
  clk::WallTime Now() override {
    std::lock_guard<std::mutex> l(mu_);
    return clk::Real().Now() + std::chrono::duration_cast<clk::WallTime::duration>(jumped_);
  }
  clk::MonoTime Mono() override {
    std::lock_guard<std::mutex> l(mu_);
    clk::MonoTime t = clk::Real().Mono() + jumped_;
    if (!first_) first_ = t;
    return t;
  }
  bool Sleep(std::chrono::nanoseconds d, std::stop_token st) override {
    return clk::Real().Sleep(d, std::move(st));
  }
  void Jump(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> l(mu_);
    jumped_ += d;
  }
  clk::MonoTime First() {
    std::lock_guard<std::mutex> l(mu_);
    return first_.value_or(clk::MonoTime{});
  }

 private:
  std::mutex mu_;
  std::chrono::nanoseconds jumped_{0};
  std::optional<clk::MonoTime> first_;
};

// Refuses every posting and notes when it came; the clock jumps during the
// posting numbered `jump_at` (from 1); `enough` closes at the posting
// numbered `want`.
class RefusingSink final : public rza::api_client::EventClient {
 public:
  RefusingSink(JumpingClock& clock, size_t jump_at, std::chrono::nanoseconds jump, size_t want)
      : clock_(clock), jump_at_(jump_at), jump_(jump), want_(want) {}

  rza::api_client::Reply Create(const rza::api_client::Event&) override {
    std::lock_guard<std::mutex> g(mu_);
    posted_.push_back(clock_.Mono());
    if (posted_.size() == jump_at_) clock_.Jump(jump_);
    if (posted_.size() == want_) enough.Close();
    return {std::nullopt, rza::core::errors::New("refused")};
  }
  std::vector<clk::MonoTime> Posted() {
    std::lock_guard<std::mutex> g(mu_);
    return posted_;
  }

  rza::core::chan::Latch enough;

 private:
  JumpingClock& clock_;
  const size_t jump_at_;
  const std::chrono::nanoseconds jump_;
  const size_t want_;
  std::mutex mu_;
  std::vector<clk::MonoTime> posted_;
};

TEST(Durable, TypeRegisteredAfterTheTaskStartedIsAFault) {
  FakeSink sink;
  er::EventQueue events(0);  // a rendezvous: the task runs once the first put returns
  er::TickQueue ticks(1);
  std::string fault;
  std::thread task([&] {
    try {
      er::ReportEvents(sink, events, ticks, 1h, nullptr);
    } catch (const rza::core::fault::Fault& f) {
      fault = f.what();
    }
  });
  events.Put(MakeEvent("Ordinary", "before"));
  er::AddDurableType("Late Durable");
  events.Put(MakeEvent("Late Durable", "late"));
  task.join();
  EXPECT_EQ(fault, "Event registered after ReportEvents");
}

TEST(Durable, RetriedUntilAcceptedLatestPerType) {
  FakeSink sink;
  sink.FailOnce("a1");
  sink.FailOnce("a2");
  sink.FailOnce("a2");  // a set: fails once
  // Both queued before the task starts: a ready event is taken before the
  // retry timer, so no retry can come between them however slow the run.
  er::EventQueue durable(2);
  durable.Put(MakeEvent("D", "a1"));  // fails, kept
  durable.Put(MakeEvent("D", "a2"));  // fails, replaces a1
  rza::core::chan::Latch done;
  std::thread task([&] { er::ScheduleEventDurable(sink, durable, 20ms, done); });
  for (int i = 0; i < 500; ++i) {
    auto p = sink.Posted();
    if (p.size() >= 3) break;
    std::this_thread::sleep_for(5ms);
  }
  durable.Close();
  task.join();
  EXPECT_TRUE(done.IsClosed());
  std::vector<std::string> posted = sink.Posted();
  ASSERT_GE(posted.size(), 3u);
  EXPECT_EQ(posted[0], "a1");
  EXPECT_EQ(posted[1], "a2");
  EXPECT_EQ(posted[2], "a2");  // the retry carries the latest of the type
  EXPECT_EQ(posted.size(), 3u);
}

// The process stopped for twenty retry periods during the first retry: the
// next retry comes once, late, then the retries keep to their schedule
// instead of coming one for each missed period at once. A round that comes
// late may share its period with the one before it, never with two.
TEST(Durable, RetryAfterAStallSkipsTheMissedPeriods) {
  constexpr auto kRetry = 50ms;
  JumpingClock clock;
  RefusingSink sink(clock, 2, 20 * kRetry, 6);
  er::EventQueue durable(1);
  durable.Put(MakeEvent("D", "kept"));  // refused at once, then retried
  rza::core::chan::Latch done;
  std::thread task([&] { er::ScheduleEventDurable(sink, durable, kRetry, done, clock); });
  sink.enough.Wait();
  durable.Close();
  task.join();
  EXPECT_TRUE(done.IsClosed());

  // The postings in each period of the schedule.
  std::map<int64_t, int> per_period;
  std::vector<clk::MonoTime> posted = sink.Posted();
  ASSERT_GE(posted.size(), 6u);
  for (clk::MonoTime t : posted) ++per_period[(t - clock.First()) / kRetry];
  EXPECT_GE((posted[2] - clock.First()) / kRetry, 21) << "the first posting after the jump";
  for (const auto& [period, n] : per_period) EXPECT_LE(n, 2) << "period " << period;
}

TEST(Durable, ReportEventsHandsDurableTypesToTheRetryTask) {
  er::AddDurableType("Durable");
  FakeSink sink;
  er::EventQueue events(4);
  er::TickQueue ticks(1);
  rza::core::chan::Latch done;
  std::thread task([&] { er::ReportEvents(sink, events, ticks, 1h, &done); });
  events.Put(MakeEvent("Durable", "d"));
  for (int i = 0; i < 500 && sink.Posted().empty(); ++i) std::this_thread::sleep_for(5ms);
  events.Close();
  task.join();  // also waits for the retry task
  EXPECT_TRUE(done.IsClosed());
  EXPECT_EQ(sink.Posted(), std::vector<std::string>{"d"});
}

}  // namespace
