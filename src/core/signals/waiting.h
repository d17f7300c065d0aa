#pragma once
// The queue of one between the signal handler and the delivering task: at
// most one signal waits; a signal that finds one waiting is dropped.
//
// The delivering task takes the waiting signal in one atomic step before it
// sleeps on the wake-up, never after: had it first consumed a wake-up and
// then taken the signal, a signal arriving in between would find the slot
// still full and be dropped although the slot was about to be emptied.

#include <atomic>

namespace rza::core::signals {

// How the delivering task sleeps until a signal may wait. Notify is called
// from a signal handler and must be async-signal-safe. Wait may return
// without a new signal (a wake-up whose signal was already taken).
class Wake {
 public:
  virtual ~Wake() = default;
  virtual void Notify() noexcept = 0;
  virtual void Wait() = 0;
};

class WaitingSignal {
 public:
  constexpr explicit WaitingSignal(Wake& wake) : wake_(wake) {}
  WaitingSignal(const WaitingSignal&) = delete;
  WaitingSignal& operator=(const WaitingSignal&) = delete;

  // From the signal handler: queues `sig` (not 0) unless one waits already.
  bool Offer(int sig) noexcept {
    int none = 0;
    if (!waiting_.compare_exchange_strong(none, sig)) return false;
    wake_.Notify();
    return true;
  }

  // The next signal, waiting for it when none is queued.
  int Take() {
    for (;;) {
      if (int sig = waiting_.exchange(0)) return sig;
      wake_.Wait();
    }
  }

 private:
  static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
  std::atomic<int> waiting_{0};
  Wake& wake_;
};

}  // namespace rza::core::signals
