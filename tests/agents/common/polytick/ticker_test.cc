#include "agents/common/polytick/ticker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

using namespace std::chrono_literals;
using rza::agents::common::polytick::New;
using rza::agents::common::polytick::Subscriber;
using rza::agents::common::polytick::Tick;
using rza::agents::common::polytick::Ticker;
using rza::core::chan::Status;
using rza::testing::FakeClock;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// A whole minute on the wall clock: 1700000040 is a multiple of 60.
const Tick kMinute = Tick(std::chrono::seconds(1700000040));

// The fake clock and one ticker on it. Every subscription made through Sub is
// unsubscribed at the end, so the ticker (and its task) is gone before the
// clock.
class TickerTest : public ::testing::Test {
 protected:
  void Start(Tick at, std::chrono::nanoseconds interval = 1s,
             std::chrono::nanoseconds offset = 1s) {
    clock_.SetWall(at);
    interval_ = interval;
    ticker_ = New(interval, offset, clock_);
  }

  std::shared_ptr<Subscriber> Sub(const std::string& name, bool dry = false) {
    auto s = dry ? ticker_->DrySubscribe(name) : ticker_->Subscribe(name);
    subs_.push_back(s);
    return s;
  }

  // Waits until the ticker sleeps, moves time by d and waits until it sleeps
  // again, so whatever d made due has been handed out.
  void Advance(std::chrono::nanoseconds d) {
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(d);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  }

  // Passes the initial wait of a ticker started 0.3 s past a second.
  void PassInitialWait() {
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(700ms);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  }

  void TearDown() override {
    if (ticker_) ticker_->Stop();
    // A ticker still in its initial wait ends it once the wait is over.
    for (auto& s : subs_) s->Unsubscribe();
    subs_.clear();
    ticker_.reset();
  }

  static std::optional<Tick> TryTake(Subscriber& s) {
    Tick t;
    if (s.C().TryTake(t) == Status::kOk) return t;
    return std::nullopt;
  }

  FakeClock clock_;  // declared first: outlives the ticker
  std::chrono::nanoseconds interval_{};
  std::shared_ptr<Ticker> ticker_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
};

TEST_F(TickerTest, FirstTickOnSecondWholeSecondThenEverySecond) {
  Start(kMinute + 10300ms);
  auto s = Sub("a");
  s->C();
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(699ms);  // 10.999 s: still in the initial wait
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(1ms);  // 11.0 s: the timer starts; no tick yet
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(TryTake(*s), std::nullopt);
  Advance(999ms);
  EXPECT_EQ(TryTake(*s), std::nullopt);
  Advance(1ms);
  EXPECT_EQ(s->C().Take(), kMinute + 12s);
  Advance(1s);
  EXPECT_EQ(s->C().Take(), kMinute + 13s);
  Advance(1s);
  EXPECT_EQ(s->C().Take(), kMinute + 14s);
  EXPECT_EQ(ticker_->Dropped(), 0);
}

TEST_F(TickerTest, NoWaitWhenCreatedOnTheOffset) {
  Start(kMinute + 3s, 10s, 3s);
  auto s = Sub("a");
  s->C();
  Advance(10s);  // the only sleep is the timer's: no initial wait
  EXPECT_EQ(TryTake(*s), kMinute + 13s);
}

TEST_F(TickerTest, NegativeOffsetStartsAtOnce) {
  Start(kMinute + 10300ms, 1s, -1s);
  auto s = Sub("a");
  s->C();
  Advance(1s);
  EXPECT_EQ(TryTake(*s), kMinute + 11300ms);
}

TEST_F(TickerTest, LateTickSkipsMissedPeriodsWithoutDrift) {
  Start(kMinute + 10300ms);
  auto s = Sub("a");
  s->C();
  PassInitialWait();
  Advance(2500ms);  // 13.5 s: one late tick for the periods at 12 and 13
  EXPECT_EQ(TryTake(*s), kMinute + 13500ms);
  EXPECT_EQ(TryTake(*s), std::nullopt);
  Advance(500ms);  // back on the whole-second schedule
  EXPECT_EQ(TryTake(*s), kMinute + 14s);
  EXPECT_EQ(ticker_->Dropped(), 0);
}

TEST_F(TickerTest, UnreadTicksAreReplacedAndCountedAsDropped) {
  Start(kMinute + 10300ms);
  auto slow = Sub("slow");
  auto idle = Sub("idle");  // never calls C: neither ticks nor drops
  slow->C();
  PassInitialWait();
  for (int i = 0; i < 5; ++i) Advance(1s);
  EXPECT_EQ(slow->C().Len(), 1u);
  EXPECT_EQ(TryTake(*slow), kMinute + 16s);  // the newest
  EXPECT_EQ(ticker_->Dropped(), 4);
  EXPECT_THAT(ticker_->DroppedDetails(),
              ElementsAre(Pair("idle", 0), Pair("slow", 4), Pair("ticker", 4)));
  EXPECT_EQ(TryTake(*idle), std::nullopt);
}

TEST_F(TickerTest, ResubscribingReplacesAndCarriesTheDroppedCount) {
  Start(kMinute + 10300ms);
  auto first = Sub("x");
  first->C();
  PassInitialWait();
  for (int i = 0; i < 3; ++i) Advance(1s);  // 2 dropped
  auto second = Sub("x");
  EXPECT_EQ(first->C().Take(), kMinute + 14s);  // what was left, then closed
  EXPECT_EQ(first->C().Take(), std::nullopt);
  first->Unsubscribe();  // a replaced handle leaves its successor alone
  EXPECT_TRUE(ticker_->IsSubscribed("x"));
  second->C();
  Advance(1s);
  Advance(1s);
  EXPECT_THAT(ticker_->DroppedDetails(), ElementsAre(Pair("ticker", 3), Pair("x", 3)));
  EXPECT_EQ(TryTake(*second), kMinute + 16s);
}

// A replaced subscription whose queue was already closed (dry, nuked or closed
// by Stop) must not unsubscribe its successor either: else the finish signal
// would come while the successor's task still runs.
TEST_F(TickerTest, StaleHandleWithClosedQueueCannotReleaseTheFinishSignal) {
  Start(kMinute + 10300ms);
  PassInitialWait();
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry" : "nuked");
    auto old = Sub("x", dry);
    if (!dry) old->Nuke();
    auto current = Sub("x");
    old->Unsubscribe();
    EXPECT_TRUE(ticker_->IsSubscribed("x"));
  }
  ticker_->Stop();
  auto old = ticker_->Subscribe("x");  // replaced after Stop: queue closed
  auto current = ticker_->Subscribe("x");
  old->Unsubscribe();
  EXPECT_TRUE(ticker_->IsSubscribed("x"));
  EXPECT_FALSE(ticker_->FinishCh().IsClosed());
  current->Unsubscribe();
  EXPECT_FALSE(ticker_->IsSubscribed("x"));
  EXPECT_TRUE(ticker_->FinishCh().IsClosed());
}

TEST_F(TickerTest, DrySubscriptionGetsNoTicksButHoldsTheFinishSignal) {
  Start(kMinute + 10300ms);
  auto dry = Sub("GetMissedMultiticks", true);
  EXPECT_TRUE(dry->C().Closed());
  PassInitialWait();
  Advance(1s);
  EXPECT_EQ(dry->C().Take(), std::nullopt);
  EXPECT_THAT(ticker_->DroppedDetails(),
              ElementsAre(Pair("GetMissedMultiticks", 0), Pair("ticker", 0)));
  ticker_->Stop();
  EXPECT_FALSE(ticker_->FinishCh().IsClosed());
  dry->Unsubscribe();
  EXPECT_TRUE(ticker_->FinishCh().IsClosed());
}

TEST_F(TickerTest, NukeClosesTheQueueButStaysRegistered) {
  Start(kMinute + 10300ms);
  auto s = Sub("a");
  s->C();
  s->Nuke();
  s->Nuke();
  EXPECT_TRUE(s->C().Closed());
  EXPECT_TRUE(ticker_->IsSubscribed("a"));
  s->Unsubscribe();
  s->Unsubscribe();
  EXPECT_FALSE(ticker_->IsSubscribed("a"));
}

// The printed form tells, while the shutdown waits for the finish signal,
// which subscriptions still hold it back.
TEST_F(TickerTest, PrintedFormShowsStateAndTheSubscriptionsHoldingItBack) {
  Start(kMinute + 10300ms);
  auto a = Sub("getStatus");
  auto b = Sub("GetMissedMultiticks", true);
  a->C();
  PassInitialWait();
  Advance(1s);
  Advance(1s);  // the first tick is still unread: one dropped
  EXPECT_EQ(ticker_->String(),
            "polytick.Ticker{interval:1s stopped:false finished:false "
            "subscribers:[GetMissedMultiticks getStatus] dropped:1}");
  ticker_->Stop();
  a->Unsubscribe();
  EXPECT_EQ(ticker_->String(),
            "polytick.Ticker{interval:1s stopped:true finished:false "
            "subscribers:[GetMissedMultiticks] dropped:1}");
  b->Unsubscribe();
  EXPECT_EQ(ticker_->String(),
            "polytick.Ticker{interval:1s stopped:true finished:true subscribers:[] dropped:1}");
}

TEST_F(TickerTest, StopWithoutSubscriptionsFinishesAtOnce) {
  Start(kMinute + 10300ms);
  PassInitialWait();
  EXPECT_FALSE(ticker_->Stopped());
  ticker_->Stop();
  EXPECT_TRUE(ticker_->Stopped());
  EXPECT_TRUE(ticker_->StopCh().IsClosed());
  EXPECT_TRUE(ticker_->FinishCh().IsClosed());
  ticker_->Stop();  // does nothing
  EXPECT_TRUE(ticker_->FinishCh().IsClosed());
}

TEST_F(TickerTest, StopClosesEveryQueueAndFinishesAfterTheLastUnsubscribe) {
  Start(kMinute + 10300ms);
  std::vector<std::shared_ptr<Subscriber>> subs = {Sub("a"), Sub("b"), Sub("c")};
  for (auto& s : subs) s->C();
  PassInitialWait();
  Advance(1s);
  ticker_->Stop();
  ticker_->Stop();
  for (auto& s : subs) {
    EXPECT_EQ(s->C().Take(), kMinute + 12s);  // the tick before Stop drains first
    EXPECT_EQ(s->C().Take(), std::nullopt);
  }
  auto late = ticker_->Subscribe("late");  // after Stop: closed, still counts
  EXPECT_TRUE(late->C().Closed());
  for (auto& s : subs) {
    EXPECT_FALSE(ticker_->FinishCh().IsClosed());
    s->Unsubscribe();
  }
  EXPECT_FALSE(ticker_->FinishCh().IsClosed());
  late->Unsubscribe();
  EXPECT_TRUE(ticker_->FinishCh().IsClosed());
}

TEST_F(TickerTest, StopDuringTheInitialWaitDeliversNothing) {
  Start(kMinute + 10300ms);
  auto s = Sub("a");
  s->C();
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  ticker_->Stop();
  EXPECT_TRUE(ticker_->Stopped());
  EXPECT_FALSE(s->C().Closed());  // the wait runs on
  clock_.Advance(700ms);
  EXPECT_EQ(s->C().Take(), std::nullopt);  // closed when the wait ended, no tick
  clock_.Advance(10s);
  EXPECT_EQ(clock_.Sleepers(), 0);  // no timer was started
  s->Unsubscribe();
  EXPECT_TRUE(ticker_->FinishCh().IsClosed());
}

TEST_F(TickerTest, DroppedDetailsKeepsTotalsOfSubscriptionsThatLeft) {
  Start(kMinute + 10300ms);
  auto a = Sub("a");
  auto b = Sub("b");
  auto gone = Sub("gone");
  auto named_ticker = Sub("ticker");
  a->C();
  gone->C();
  PassInitialWait();
  for (int i = 0; i < 4; ++i) Advance(1s);  // gone: 3 drops, a: 3 drops
  gone->Unsubscribe();
  a->C().Take();
  Advance(1s);  // a: no drop
  EXPECT_EQ(ticker_->Dropped(), 6);
  EXPECT_THAT(ticker_->DroppedDetails(),
              ElementsAre(Pair("a", 3), Pair("b", 0), Pair("ticker", 6)));
}

// Subscribed tasks read their ticks on their own threads while the ticker runs,
// then Stop ends them all and the finish signal follows the last one.
TEST_F(TickerTest, SubscriberTasksEndAfterStop) {
  Start(kMinute + 10300ms);
  constexpr int kTasks = 4;
  std::atomic<int> ready{0};
  std::atomic<int> ticks{0};
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&, i] {
      auto s = ticker_->Subscribe("task" + std::to_string(i));
      auto& q = s->C();
      ++ready;
      while (q.Take()) ++ticks;
      s->Unsubscribe();
    });
  }
  while (ready.load() < kTasks) std::this_thread::yield();
  PassInitialWait();
  for (int i = 0; i < 20; ++i) Advance(1s);
  ticker_->Stop();
  ticker_->FinishCh().Wait();
  for (auto& t : tasks) t.join();
  EXPECT_EQ(ticks.load() + ticker_->Dropped(), kTasks * 20);
  EXPECT_THAT(ticker_->DroppedDetails(), ElementsAre(Pair("ticker", ticker_->Dropped())));
}

TEST(TickerRealClock, TicksOnTheRealClock) {
  auto ticker = New(5ms, 0ms);
  auto s = ticker->Subscribe("a");
  Tick t;
  EXPECT_EQ(s->C().TakeFor(t, 10s), Status::kOk);
  ticker->Stop();
  while (s->C().Take()) {
  }  // a tick made before Stop may still be there; then the queue is closed
  s->Unsubscribe();
  EXPECT_TRUE(ticker->FinishCh().WaitFor(10s));
}

TEST(TickerDeathTest, NonPositiveIntervalIsAFaultInTheTickersTask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto ticker = New(0ns, 0ns);
        std::this_thread::sleep_for(10s);
      },
      ::testing::ExitedWithCode(2), "non-positive interval");
}

}  // namespace
