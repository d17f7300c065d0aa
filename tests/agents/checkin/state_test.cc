// Task states: the table, the handles, the rewrite of Exited, the exit guard
// and the stall watchdog.

#include "agents/checkin/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/fault/fault.h"
#include "log/log.h"
#include "support/fake_clock.h"

namespace checkin = rza::agents::checkin;
using namespace std::chrono_literals;

namespace {

// "<absent>" matches no real status, so a missing record fails any comparison.
std::string StatusOf(const std::string& name) {
  for (const auto& t : checkin::Tasks()) {
    if (t.Name == name) return t.Status;
  }
  return "<absent>";
}

// Exited after no record, OK or Started records ExitedOK; after Warn it records ExitedWarn; after
// Error, Unfinished or Timeout it records Exited. An already-exited status keeps its value.
TEST(Update, ExitedIsRewrittenByThePreviousStatus) {
  struct Case {
    const char* previous;  // nullptr: no record yet
    const char* recorded;
  } cases[] = {{nullptr, "ExitedOK"},    {"OK", "ExitedOK"},       {"Started", "ExitedOK"},
               {"ExitedOK", "ExitedOK"}, {"Warn", "ExitedWarn"},   {"ExitedWarn", "ExitedWarn"},
               {"Error", "Exited"},      {"Unfinished", "Exited"}, {"Timeout", "Exited"},
               {"Exited", "Exited"}};
  int i = 0;
  for (const auto& c : cases) {
    // Each case uses its own name, because the task table keeps records across cases and tests.
    std::string name = "rewrite-" + std::to_string(i++);
    // A stored "Exited" can only come from an exit after a failure state.
    if (c.previous && std::string(c.previous) == "Exited") checkin::Update(name, "Error", "ev");
    if (c.previous) {
      checkin::Update(name, c.previous, "ev");
      ASSERT_EQ(StatusOf(name), c.previous);
    }
    // The event here is empty, to show that the rewrite depends only on the stored status.
    checkin::Update(name, "Exited", "");
    EXPECT_EQ(StatusOf(name), c.recorded) << (c.previous ? c.previous : "(none)");
  }
}

TEST(Update, RecordHoldsEventAndTime) {
  checkin::Update("rec", "Warn", "uuid-1");
  for (const auto& t : checkin::Tasks()) {
    if (t.Name != "rec") continue;
    EXPECT_EQ(t.Status, "Warn");
    EXPECT_EQ(t.Event, "uuid-1");
    // Ts is in Unix seconds, so any recent time passes this check.
    EXPECT_GT(t.Ts, 1600000000u);
  }
}

// Every handle begins at Started. Exit rewrites by the current state as Update does, with
// CondOk(false) counting as an error and CondOk(true) as OK.
TEST(State, ExitAfterEachState) {
  struct Case {
    std::function<void(checkin::State&)> before;
    const char* recorded;
  } cases[] = {
      {[](checkin::State&) {}, "ExitedOK"},
      {[](checkin::State& s) { s.Ok(); }, "ExitedOK"},
      {[](checkin::State& s) { s.Warn("w"); }, "ExitedWarn"},
      {[](checkin::State& s) { s.Error("e"); }, "Exited"},
      {[](checkin::State& s) { s.Unfinished("u"); }, "Exited"},
      {[](checkin::State& s) { s.CondOk(false); }, "Exited"},
      {[](checkin::State& s) { s.CondOk(true); }, "ExitedOK"},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string name = "exit-after-" + std::to_string(i++);
    auto st = checkin::Start(name);
    EXPECT_EQ(st->Get(), "Started");
    EXPECT_EQ(st->Name(), name);
    c.before(*st);
    st->Exit();
    EXPECT_EQ(st->Get(), c.recorded) << name;
  }
}

// CondOk(false) records Error with an empty event, replacing the event "w1" left by Warn.
TEST(State, CondOkFalseIsErrorWithoutEvent) {
  auto st = checkin::Start("condok");
  st->Warn("w1");
  st->CondOk(false);
  for (const auto& t : checkin::Tasks()) {
    if (t.Name == "condok") {
      EXPECT_EQ(t.Event, "");
    }
  }
  EXPECT_EQ(st->Get(), "Error");
}

// After Exit, each change raises a fault naming the status attempted and the task; CondOk(false)
// is reported as Error. None of the faults changes the stored ExitedOK.
TEST(State, ChangeAfterExitIsAFault) {
  auto st = checkin::Start("closed-task");
  st->Exit();
  struct Case {
    std::function<void()> change;
    const char* text;
  } cases[] = {
      {[&] { st->Ok(); }, "checkin OK for exited closed-task"},
      {[&] { st->Exit(); }, "checkin Exited for exited closed-task"},
      {[&] { st->Warn("x"); }, "checkin Warn for exited closed-task"},
      {[&] { st->CondOk(false); }, "checkin Error for exited closed-task"},
  };
  for (const auto& c : cases) {
    try {
      c.change();
      ADD_FAILURE() << "no fault for " << c.text;
    } catch (const rza::core::fault::Fault& f) {
      EXPECT_STREQ(f.what(), c.text);
    }
  }
  EXPECT_EQ(st->Get(), "ExitedOK");
  // If the lock had stayed held, this Get would hang the test.
  st->Get();  // the handle's lock was released as the fault left
}

// Start on an existing name resets its record to Started. Both handles then write the same record,
// so the old handle's Ok shows through the new one.
TEST(State, StartAgainResetsToStarted) {
  auto a = checkin::Start("again");
  a->Error("e");
  auto b = checkin::Start("again");
  EXPECT_EQ(b->Get(), "Started");
  a->Ok();  // the old handle is still open
  EXPECT_EQ(b->Get(), "OK");
}

// The guard's destructor calls Exit, so the Warn turns into ExitedWarn.
TEST(ExitOnLeave, SetsExitedOnNormalWayOut) {
  auto st = checkin::Start("guard-normal");
  {
    checkin::ExitOnLeave guard(st);
    st->Warn("");
  }
  EXPECT_EQ(st->Get(), "ExitedWarn");
}

// Exit runs while the fault unwinds, and the fault still reaches the catch unchanged.
TEST(ExitOnLeave, SetsExitedWhileAFaultUnwinds) {
  auto st = checkin::Start("guard-fault");
  try {
    checkin::ExitOnLeave guard(st);
    st->Ok();
    rza::core::fault::Raise("body failed");
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "body failed");
  }
  EXPECT_EQ(st->Get(), "ExitedOK");
}

// A second Exit while unwinding would fault inside a destructor during unwinding, which calls
// std::terminate, so the guard logs that fault at ERROR instead.
TEST(ExitOnLeave, FailingExitWhileUnwindingIsLoggedNotTerminate) {
  auto st = checkin::Start("guard-double");
  testing::internal::CaptureStderr();
  try {
    checkin::ExitOnLeave guard(st);
    st->Exit();  // the body exits itself, then faults
    rza::core::fault::Raise("body failed after exit");
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "body failed after exit");  // the travelling fault stays the one
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ERROR] pid["), std::string::npos) << err;
  EXPECT_NE(err.find("checkin Exited for exited guard-double"), std::string::npos) << err;
}

// On a normal way out, the fault from the second Exit leaves the guard's destructor; getting past
// the try block means no fault was raised.
TEST(ExitOnLeave, FailingExitOnNormalWayOutIsTheFault) {
  auto st = checkin::Start("guard-second-exit");
  try {
    checkin::ExitOnLeave guard(st);
    st->Exit();
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "checkin Exited for exited guard-second-exit");
    return;
  }
  ADD_FAILURE() << "a second Exit on a normal way out must be a fault";
}

// A fake clock that counts the sleeps begun, so a test knows when the
// watchdog has finished one round.
class CountingClock final : public rza::core::clock::Clock {
 public:
  rza::core::clock::WallTime Now() override { return fake.Now(); }
  rza::core::clock::MonoTime Mono() override { return fake.Mono(); }
  // The count rises as soon as a sleep begins, before control passes to the fake clock.
  bool Sleep(std::chrono::nanoseconds d, std::stop_token st) override {
    ++sleeps;
    return fake.Sleep(d, st);
  }
  // Polls for up to about 5 s (1000 × 5 ms), then also requires a sleeper parked on the fake
  // clock, so the next Advance wakes the watchdog.
  void WaitSleeps(int n) {
    for (int i = 0; i < 1000 && sleeps.load() < n; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(sleeps.load(), n);
    ASSERT_TRUE(fake.WaitForSleepers(1));
  }
  rza::testing::FakeClock fake;
  std::atomic<int> sleeps{0};
};

// The search resumes one character after each match, so overlapping matches are counted too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Timeline with a 10 s timeout: at t=10 the task is marked Timeout and warned; t=20 gives no
// warning; Ok at t=25 ends the stall. t=35 marks a new stall but gives no warning, 25 s after the
// last one; t=75, 65 s after it, warns again, for two warnings in all.
TEST(Watchdog, MarksTimeoutOncePerStallAndWarnsAtMostOnceAMinute) {
  // The clock is static, so it is still valid for the watchdog task after the test returns.
  static CountingClock clock;  // outlives the watchdog task
  testing::internal::CaptureStderr();
  auto st = checkin::StartWithTimeout("stalled", 10s, clock);
  clock.WaitSleeps(1);
  clock.fake.Advance(10s);  // t=10: stalled
  clock.WaitSleeps(2);
  EXPECT_EQ(st->Get(), "Timeout");
  clock.fake.Advance(10s);  // t=20: still stalled, no second warning
  clock.WaitSleeps(3);
  clock.fake.Advance(5s);  // t=25: within the next wait
  st->Ok();                // ends the stall
  EXPECT_EQ(st->Get(), "OK");
  clock.fake.Advance(5s);  // t=30: 5s since the report
  clock.WaitSleeps(4);
  EXPECT_EQ(st->Get(), "OK");
  clock.fake.Advance(5s);  // t=35: a new stall, warned less than a minute after the last
  clock.WaitSleeps(5);
  EXPECT_EQ(st->Get(), "Timeout");
  clock.fake.Advance(40s);  // t=75: 65s since the first warning
  clock.WaitSleeps(6);
  st->Exit();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(err, "checkin timeout for stalled"), 2u) << err;
  // Exit after Timeout records plain Exited.
  EXPECT_EQ(st->Get(), "Exited");
  // With the watchdog ended, moving time forward starts no seventh sleep, so the count stays at 6.
  clock.fake.Advance(60s);  // the watchdog has ended: it begins no further sleep
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clock.sleeps.load(), 6);
}

}  // namespace
