#pragma once
// A clock whose time moves only when someone sleeps on it, by exactly the
// time asked for, or when the test advances it: a loop that waits between
// steps runs through hours of waits at once, and the test reads off the
// waits it made. A sleep whose stop token is already requested returns
// false at once.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "core/clock/clock.h"

namespace rza::testing {

class SteppingClock final : public core::clock::Clock {
 public:
  // The wall clock starts `into_second` past a whole second.
  explicit SteppingClock(std::chrono::nanoseconds into_second = {}) : into_second_(into_second) {}

  core::clock::WallTime Now() override {
    std::lock_guard<std::mutex> l(mu_);
    return core::clock::WallTime(std::chrono::seconds(1700000000)) +
           std::chrono::duration_cast<core::clock::WallTime::duration>(into_second_ + elapsed_);
  }
  core::clock::MonoTime Mono() override {
    std::lock_guard<std::mutex> l(mu_);
    return core::clock::MonoTime(elapsed_);
  }
  bool Sleep(std::chrono::nanoseconds d, std::stop_token st) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> l(mu_);
      sleeps_.push_back(d);
      hook = before_sleep_;
    }
    if (hook) hook();  // may request the stop
    if (st.stop_requested()) return false;
    std::lock_guard<std::mutex> l(mu_);
    elapsed_ += d;
    return true;
  }

  // Moves the time forward at once, without a sleep: what a process that was
  // stopped for `d` finds on waking.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> l(mu_);
    elapsed_ += d;
  }

  std::vector<std::chrono::nanoseconds> Sleeps() {
    std::lock_guard<std::mutex> l(mu_);
    return sleeps_;
  }
  // Runs before every sleep (after it is recorded).
  void BeforeSleep(std::function<void()> hook) {
    std::lock_guard<std::mutex> l(mu_);
    before_sleep_ = std::move(hook);
  }

 private:
  std::mutex mu_;
  const std::chrono::nanoseconds into_second_;
  std::chrono::nanoseconds elapsed_{0};
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::function<void()> before_sleep_;
};

}  // namespace rza::testing
