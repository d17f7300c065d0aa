/*
 * Drives pidWatchdog on a fake clock, with injected hooks for the liveness check and for the exit
 * call. This lets the check period and the grace before exit be stepped without real waiting.
 * Start launches the watchdog thread with stderr captured at DEBUG level. Finish joins that thread
 * and returns the log, so a test calls Start, then Finish.
 */
#include "agents/sys/ps/watchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/chan/latch.h"
#include "log/log.h"
#include "support/fake_clock.h"

namespace ps = rza::agents::sys::ps;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

class Watchdog : public ::testing::Test {
 protected:
  void Start() {
    ps::WatchdogOptions opt;
    opt.clock = &clock_;
    // Counts every liveness check and reports whatever the test last stored in gone_.
    opt.gone = [this] {
      ++checks_;
      return gone_.load();
    };
    opt.exit = [this](int status) {
      status_ = status;
      // Closing the latch lets the test wait for the exit call. pidWatchdog then returns, which
      // lets Finish join it.
      exited_.Close();
    };
    rza::log::SetLevel(rza::log::DEBUG);
    ::testing::internal::CaptureStderr();
    thread_ = std::thread([opt] { ps::pidWatchdog(4242, opt); });
  }
  std::string Finish() {
    thread_.join();
    std::string log = ::testing::internal::GetCapturedStderr();
    rza::log::SetLevel(rza::log::INFO);
    return log;
  }

  rza::testing::FakeClock clock_;
  std::atomic<bool> gone_{false};
  std::atomic<int> checks_{0};
  std::atomic<int> status_{-1};
  rza::core::chan::Latch exited_;
  std::thread thread_;
};

TEST_F(Watchdog, ChecksEveryFiveSecondsAndExitsTenSecondsAfterTheLoss) {
  Start();
  // Waits until the watchdog is blocked in the fake clock's sleep, so each Advance lands on a
  // waiting sleeper.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(checks_, 0);  // the first check comes one period after the start
  clock_.Advance(5s);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(checks_, 1);
  clock_.Advance(5s);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(checks_, 2);

  gone_ = true;
  clock_.Advance(5s);
  ASSERT_TRUE(clock_.WaitForSleepers(1));  // now in the 10-second grace
  EXPECT_EQ(checks_, 3);
  // At 9 of the 10 grace seconds there is still no exit; the final second completes it.
  clock_.Advance(9s);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_FALSE(exited_.IsClosed());
  clock_.Advance(1s);
  ASSERT_TRUE(exited_.WaitFor(10s));
  EXPECT_EQ(status_, 0);
  // Still 3: no liveness checks run during the grace period.
  EXPECT_EQ(checks_, 3);

  std::string log = Finish();
  std::string pid = std::to_string(::getpid());
  EXPECT_THAT(log, HasSubstr("[DEBUG] pid[" + pid + "] pidWatchdog( 4242 )\n"));
  EXPECT_THAT(log,
              HasSubstr("[WARN] pid[" + pid + "] PID 4242 disappeared, exiting in 10 seconds\n"));
}

}  // namespace
