// The event reporter: immediate postings, throttling on ticks, the
// non-blocking put and the end of the task.

#include "agents/eventreporter/eventreporter.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_sink.h"
#include "log/log.h"

namespace er = rza::agents::eventreporter;
using rza::core::clock::WallTime;
using rza::testing::FakeSink;
using rza::testing::MakeEvent;
using namespace std::chrono_literals;

namespace {

constexpr char kThrottled[] = "Database Connection Error";
constexpr char kOther[] = "Other Throttled";
constexpr char kOrdinary[] = "Ordinary";

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    er::AddThrottledType(kThrottled);
    er::AddThrottledType(kOther);
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

// One step of a throttling case: an event (type, message) or a tick at a second.
struct Step {
  int64_t tick = -1;  // >= 0: a tick at T0 + tick seconds
  std::string type;
  std::string msg;
};
Step Tick(int64_t s) { return Step{s, "", ""}; }
Step Ev(std::string type, std::string msg) { return Step{-1, std::move(type), std::move(msg)}; }

struct ThrottleCase {
  const char* name;
  std::chrono::nanoseconds period;
  std::vector<Step> steps;
  std::vector<std::string> failing;  // messages whose posting fails
  // Postings in order; "|" marks the end of each tick's handling.
  std::vector<std::string> posted;
};

// Runs the reporter on rendezvous queues, so every put is taken in the order
// given. After each tick an ordinary "|" event is put: it is taken only after
// that tick was handled, and its posting marks the tick's end.
std::vector<std::string> RunCase(const ThrottleCase& c) {
  FakeSink sink;
  for (const auto& m : c.failing) sink.FailOnce(m);
  er::EventQueue events(0);
  er::TickQueue ticks(0);
  rza::core::chan::Latch done;
  std::thread task([&] { er::ReportEvents(sink, events, ticks, c.period, &done); });
  const WallTime t0 = WallTime(std::chrono::seconds(1700000000));
  for (const auto& s : c.steps) {
    if (s.tick >= 0) {
      ticks.Put(t0 + std::chrono::seconds(s.tick));
      events.Put(MakeEvent(kOrdinary, "|"));
    } else {
      events.Put(MakeEvent(s.type, s.msg));
    }
  }
  events.Close();
  task.join();
  EXPECT_TRUE(done.IsClosed());
  return sink.Posted();
}

TEST(ReportEvents, ThrottlingTable) {
  const auto hour = std::chrono::hours(1);
  const ThrottleCase cases[] = {
      {"three between two ticks: the third goes on the next tick",
       hour,
       {Ev(kThrottled, "a"), Ev(kThrottled, "b"), Ev(kThrottled, "c"), Tick(1)},
       {},
       {"c", "|"}},
      {"ordinary type posted at once, before any tick",
       hour,
       {Ev(kOrdinary, "now"), Ev(kThrottled, "later"), Tick(1)},
       {},
       {"now", "later", "|"}},
      {"again 10 s after a posting: dropped, never held",
       hour,
       {Ev(kThrottled, "a"), Tick(1), Ev(kThrottled, "b"), Tick(11), Tick(3700)},
       {},
       {"a", "|", "|", "|"}},
      {"more than the period after the last posting: posted on the next tick",
       hour,
       {Ev(kThrottled, "a"), Tick(1), Ev(kThrottled, "b"), Tick(3602)},
       {},
       {"a", "|", "b", "|"}},
      {"exactly the period after: not more, dropped",
       hour,
       {Ev(kThrottled, "a"), Tick(1), Ev(kThrottled, "b"), Tick(3601), Tick(3602)},
       {},
       {"a", "|", "|", "|"}},
      {"a failed posting still sets the last posting time",
       hour,
       {Ev(kThrottled, "a"), Tick(1), Ev(kThrottled, "b"), Tick(11)},
       {"a"},
       {"a", "|", "|"}},
      {"period 0: every tick with a pending event posts it",
       0s,
       {Ev(kThrottled, "a"), Tick(1), Ev(kThrottled, "b"), Tick(2), Tick(3), Ev(kThrottled, "c"),
        Tick(4)},
       {},
       {"a", "|", "b", "|", "|", "c", "|"}},
      {"types are throttled apart",
       hour,
       {Ev(kThrottled, "a"), Ev(kOther, "x"), Tick(1), Ev(kThrottled, "b"), Ev(kOther, "y"),
        Tick(2)},
       {},
       {"a", "x", "|", "|"}},
      {"ticks without events post nothing", hour, {Tick(1), Tick(2)}, {}, {"|", "|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> posted = RunCase(c);
    EXPECT_EQ(posted, c.posted);
  }
}

TEST(SendEvent, NoQueueFullQueueAndCopy) {
  EXPECT_FALSE(er::SendEvent(nullptr, MakeEvent(kOrdinary, "x")));
  er::EventQueue q(1);
  auto e = MakeEvent(kOrdinary, "first");
  EXPECT_TRUE(er::SendEvent(&q, e));
  e.Message = "changed";  // the queue holds a copy
  rza::log::SetLevel(rza::log::DEBUG);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(er::SendEvent(&q, MakeEvent(kOrdinary, "second")));
  std::string err = testing::internal::GetCapturedStderr();
  rza::log::SetLevel(rza::log::INFO);
  EXPECT_NE(err.find("[DEBUG] pid["), std::string::npos) << err;
  EXPECT_NE(err.find("] Unable to send event - events channel full.\n"), std::string::npos) << err;
  EXPECT_EQ(q.Take()->Message, "first");
}

TEST(ReportEvents, FortyFirstEventDroppedWhileAPostingIsSlow) {
  FakeSink sink;
  sink.Hold("slow");
  er::EventQueue events(40);
  er::TickQueue ticks(1);
  std::thread task([&] { er::ReportEvents(sink, events, ticks, 1h, nullptr); });
  ASSERT_TRUE(er::SendEvent(&events, MakeEvent(kOrdinary, "slow")));
  sink.entered.Wait();  // the task is inside the slow posting
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(er::SendEvent(&events, MakeEvent(kOrdinary, std::to_string(i))));
  EXPECT_FALSE(er::SendEvent(&events, MakeEvent(kOrdinary, "dropped")));
  sink.release.Close();
  ticks.Close();
  task.join();
  std::vector<std::string> posted = sink.Posted();
  ASSERT_GE(posted.size(), 1u);
  EXPECT_EQ(posted[0], "slow");
  for (const auto& m : posted) EXPECT_NE(m, "dropped");
}

TEST(ReportEvents, EndsWhenEitherQueueClosesAndClosesDoneLast) {
  for (bool close_ticks : {false, true}) {
    FakeSink sink;
    er::EventQueue events(4);
    er::TickQueue ticks(1);
    rza::core::chan::Latch done;
    std::thread task([&] { er::ReportEvents(sink, events, ticks, 1h, &done); });
    events.Put(MakeEvent(kThrottled, "pending"));
    if (close_ticks) {
      ticks.Close();
    } else {
      events.Close();
    }
    task.join();
    EXPECT_TRUE(done.IsClosed());
    EXPECT_TRUE(sink.Posted().empty());  // the pending throttled event is dropped
  }
}

TEST(SendEventToAPI, LogLines) {
  FakeSink sink;
  sink.FailOnce("bad");
  testing::internal::CaptureStderr();
  auto ok = MakeEvent(kThrottled, "good");
  EXPECT_TRUE(er::SendEventToAPI(sink, ok));
  EXPECT_FALSE(er::SendEventToAPI(sink, MakeEvent(kThrottled, "bad")));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[INFO] pid["), std::string::npos);
  EXPECT_NE(err.find("] created event uuid-good/1700000000 (Database Connection Error)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[WARN] pid["), std::string::npos);
  EXPECT_NE(err.find("] error sending event to API: refused bad\n"), std::string::npos) << err;
}

}  // namespace
