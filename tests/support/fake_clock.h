#pragma once
// A clock whose time moves only when the test says so. Sleepers wake when
// Advance passes their wake-up time; WaitForSleepers lets a test wait until
// the code under test has gone to sleep before moving time. A sleeper counts
// only while its wake-up time lies ahead, so right after an Advance the ones
// it made due no longer count, even before their threads have run.

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <stop_token>

#include "core/clock/clock.h"

namespace rza::testing {

class FakeClock final : public core::clock::Clock {
 public:
  explicit FakeClock(core::clock::WallTime start = core::clock::WallTime{}) : wall_(start) {}

  core::clock::WallTime Now() override {
    std::lock_guard<std::mutex> l(mu_);
    return wall_;
  }
  core::clock::MonoTime Mono() override {
    std::lock_guard<std::mutex> l(mu_);
    return core::clock::MonoTime{} + elapsed_;
  }
  bool Sleep(std::chrono::nanoseconds d, std::stop_token st) override {
    std::unique_lock<std::mutex> l(mu_);
    auto wake = elapsed_ + d;
    auto me = wakes_.insert(wake);
    cv_.notify_all();
    bool done = cv_.wait(l, st, [&] { return elapsed_ >= wake; });
    wakes_.erase(me);
    cv_.notify_all();
    return done;
  }

  // Moves both clocks forward and wakes the sleepers that are due.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> l(mu_);
    wall_ += std::chrono::duration_cast<core::clock::WallTime::duration>(d);
    elapsed_ += d;
    cv_.notify_all();
  }

  void SetWall(core::clock::WallTime t) {
    std::lock_guard<std::mutex> l(mu_);
    wall_ = t;
    cv_.notify_all();
  }

  // Blocks until at least `n` callers are inside Sleep with their wake-up time
  // still ahead (or the timeout passes).
  bool WaitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, timeout, [&] { return PendingLocked() >= n; });
  }

  int Sleepers() {
    std::lock_guard<std::mutex> l(mu_);
    return PendingLocked();
  }

 private:
  // Sleepers whose wake-up time has not come yet.
  int PendingLocked() const {
    return static_cast<int>(std::distance(wakes_.upper_bound(elapsed_), wakes_.end()));
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  core::clock::WallTime wall_;
  std::chrono::nanoseconds elapsed_{0};
  std::multiset<std::chrono::nanoseconds> wakes_;  // of the callers inside Sleep
};

}  // namespace rza::testing
