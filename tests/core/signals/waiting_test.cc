// The queue of one between the signal handler and the delivering task, with
// a wake-up the test steps through by hand.

#include "core/signals/waiting.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "core/fault/fault.h"

namespace {

using rza::core::signals::WaitingSignal;

// Counts wake-ups; Wait consumes one (a wait with none would block for
// ever, so it is a fault here) and then runs `after_wait` once: what a
// signal handler does the moment the delivering task has woken.
class StepWake final : public rza::core::signals::Wake {
 public:
  void Notify() noexcept override { ++pending_; }
  void Wait() override {
    if (pending_ == 0) rza::core::fault::Raise("wait would block");
    --pending_;
    if (auto f = std::exchange(after_wait, nullptr)) f();
  }
  std::function<void()> after_wait;

 private:
  int pending_ = 0;
};

TEST(WaitingSignal, ASignalArrivingAsTheTaskWakesIsKept) {
  StepWake wake;
  WaitingSignal q(wake);
  ASSERT_TRUE(q.Offer(SIGHUP));
  EXPECT_EQ(q.Take(), SIGHUP);
  // The task sleeps again and wakes; the next signal lands right then.
  bool offered = false;
  wake.after_wait = [&] { offered = q.Offer(SIGTERM); };
  EXPECT_EQ(q.Take(), SIGTERM);
  EXPECT_TRUE(offered);
}

TEST(WaitingSignal, AtMostOneWaits) {
  StepWake wake;
  WaitingSignal q(wake);
  EXPECT_TRUE(q.Offer(SIGTERM));
  EXPECT_FALSE(q.Offer(SIGINT)) << "one waits already";
  EXPECT_EQ(q.Take(), SIGTERM);
  EXPECT_TRUE(q.Offer(SIGINT)) << "taken: the slot is free again";
  EXPECT_EQ(q.Take(), SIGINT);
  EXPECT_THROW(q.Take(), rza::core::fault::Fault) << "nothing waits: the task sleeps";
}

}  // namespace
