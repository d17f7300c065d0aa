#pragma once
// Time that tasks spend blocked in the project's waiting primitives (queues,
// latches, multi-way waits), recorded by stack while a sampling rate is set.
// With the rate at 0 (the default) a wait pays one relaxed load.
//
// Rate r: a wait of at least r nanoseconds is always recorded; a shorter one
// of d nanoseconds is recorded with probability d/r and counted as r, so the
// recorded total stays an unbiased estimate of the time blocked.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace rza::core::blockprof {

namespace detail {
extern std::atomic<int64_t> g_rate;
}

// The sampling rate in nanoseconds; 0 or below switches recording off.
void SetRate(int64_t ns);
inline int64_t Rate() { return detail::g_rate.load(std::memory_order_relaxed); }

// Records one wait of `blocked_ns` with the caller's stack, as the rate says.
void Record(int64_t blocked_ns);

// Waits recorded at one stack since the process started.
struct Entry {
  std::vector<uintptr_t> stack;  // return addresses, innermost first
  int64_t count = 0;
  int64_t ns = 0;
};
std::vector<Entry> Snapshot();

// Times one wait. Declare it before the wait's lock, so that the record is
// made after the lock is released; Start it under the lock when the wait
// is about to block.
class WaitTimer {
 public:
  WaitTimer() = default;
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  // Starts timing unless it has started already (a wait in two steps counts once).
  void Start() {
    if (start_ == std::chrono::steady_clock::time_point{} && Rate() > 0)
      start_ = std::chrono::steady_clock::now();
  }
  ~WaitTimer() {
    if (start_ != std::chrono::steady_clock::time_point{}) {
      Record(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                  start_)
                 .count());
    }
  }

 private:
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace rza::core::blockprof
