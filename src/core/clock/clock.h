#pragma once
// Time as the agent's tasks see it. Code that waits on the wall clock takes a
// Clock so tests can hand in a fake one and move time by hand.

#include <chrono>
#include <stop_token>

namespace rza::core::clock {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time.
  virtual WallTime Now() = 0;
  // Monotonic time, for intervals and time-outs.
  virtual MonoTime Mono() = 0;
  // Sleeps for `d`; false when the stop token fired first.
  virtual bool Sleep(std::chrono::nanoseconds d, std::stop_token st = {}) = 0;
};

// The process's real clock.
Clock& Real();

// The deadline after `due` on its schedule (every `period` from `due`) once
// the round due at `due` has run and the clock reads `now`: the first one
// after `now`. A round that ran late stands for every period that passed
// meanwhile: at most one late round, and the schedule never drifts.
// `period` must be positive.
constexpr MonoTime NextDeadline(MonoTime due, std::chrono::nanoseconds period, MonoTime now) {
  MonoTime next = due + period;
  if (next <= now) next += ((now - next) / period + 1) * period;
  return next;
}

}  // namespace rza::core::clock
