#pragma once
// A clock whose time moves only when the test says so. Sleepers wake when
// Advance passes their wake-up time; WaitForSleepers lets a test wait until
// the code under test has gone to sleep before moving time.

#include <chrono>
#include <condition_variable>
#include <mutex>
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
    ++sleepers_;
    cv_.notify_all();
    bool done = cv_.wait(l, st, [&] { return elapsed_ >= wake; });
    --sleepers_;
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

  // Blocks until at least `n` callers are inside Sleep (or the timeout passes).
  bool WaitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, timeout, [&] { return sleepers_ >= n; });
  }

  int Sleepers() {
    std::lock_guard<std::mutex> l(mu_);
    return sleepers_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  core::clock::WallTime wall_;
  std::chrono::nanoseconds elapsed_{0};
  int sleepers_ = 0;
};

}  // namespace rza::testing
