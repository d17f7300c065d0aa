/*
 * Supplies the process's real clock: wall and monotonic time read straight from the system and
 * steady clocks, and a sleep that a stop token can cut short. Real hands out one function-local
 * static instance.
 */
#include "core/clock/clock.h"

#include <condition_variable>
#include <mutex>

#include "core/steady/steady.h"

namespace rza::core::clock {

namespace {
class RealClock final : public Clock {
 public:
  RZA_STEADY WallTime Now() override { return std::chrono::system_clock::now(); }
  RZA_STEADY MonoTime Mono() override { return std::chrono::steady_clock::now(); }
  RZA_STEADY bool Sleep(std::chrono::nanoseconds d, std::stop_token st) override {
    // A zero or negative duration does not wait; it only reports whether a stop was already
    // requested.
    if (d <= std::chrono::nanoseconds::zero()) return !st.stop_requested();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(mu);
    // The predicate never holds, so the wait ends only on timeout or a stop request; the result is
    // judged by the token alone.
    cv.wait_for(l, st, d, [] { return false; });
    return !st.stop_requested();
  }
};
}  // namespace

Clock& Real() {
  static RealClock c;
  return c;
}

}  // namespace rza::core::clock
