#pragma once
// Bounded queue with close, in the manner of a Go channel: the one primitive
// tasks use to hand values to each other.
//
//  - capacity 0 is a rendezvous: Put returns once a taker has the value;
//  - Take on a closed queue still drains what is left, then reports closed;
//  - Put on a closed queue is a fault (a writer outliving the close is a bug);
//  - Close twice is a fault.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/blockprof/blockprof.h"
#include "core/chan/notifier.h"
#include "core/fault/fault.h"
#include "core/steady/steady.h"

namespace rza::core::chan {

enum class Status {
  kOk,          // the value was put or taken
  kWouldBlock,  // a non-blocking call found the queue full (put) or empty (take)
  kClosed,      // the queue is closed (and, for a take, drained)
  kTimeout,     // the deadline passed first
  kStopped,     // the stop token was triggered first
};

template <class T>
class Chan : public Selectable {
 public:
  explicit Chan(size_t capacity = 0) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until the value is accepted. Faults on a closed queue.
  RZA_STEADY void Put(T v) {
    if (PutImpl(std::move(v), std::nullopt, std::stop_token{}) == Status::kClosed)
      fault::Raise("send on closed channel");
  }

  // Blocks until the value is accepted, the stop token fires (kStopped) or
  // the deadline passes (kTimeout). Returns kClosed instead of faulting.
  Status Put(T v, std::stop_token st, Deadline deadline = std::nullopt) {
    return PutImpl(std::move(v), deadline, std::move(st));
  }

  // Never blocks: kOk, kWouldBlock (full; for capacity 0: no taker waiting) or kClosed.
  Status TryPut(T v) {
    WakeOnLeave wake;
    std::unique_lock<std::mutex> l(mu_);
    if (closed_) return Status::kClosed;
    if (cap_ == 0) {
      if (waiting_takers_ <= buf_.size()) return Status::kWouldBlock;
    } else if (buf_.size() >= cap_) {
      return Status::kWouldBlock;
    }
    buf_.push_back(std::move(v));
    ++sent_;
    Changed(wake);
    return Status::kOk;
  }

  // Blocks until a value arrives; none once the queue is closed and drained.
  RZA_STEADY std::optional<T> Take() {
    T out{};  // value-initialised: GCC cannot see that TakeImpl fills it on kOk
    if (TakeImpl(out, std::nullopt, std::stop_token{}) == Status::kOk) return out;
    return std::nullopt;
  }

  // Blocks until a value arrives (kOk), the queue is closed and drained
  // (kClosed), the deadline passes (kTimeout) or the stop token fires (kStopped).
  Status Take(T& out, std::stop_token st, Deadline deadline = std::nullopt) {
    return TakeImpl(out, deadline, std::move(st));
  }

  Status TakeUntil(T& out, std::chrono::steady_clock::time_point deadline) {
    return TakeImpl(out, deadline, std::stop_token{});
  }

  template <class Rep, class Period>
  Status TakeFor(T& out, std::chrono::duration<Rep, Period> d) {
    return TakeUntil(out, std::chrono::steady_clock::now() + d);
  }

  // Never blocks: kOk, kWouldBlock (empty, still open) or kClosed (closed and drained).
  RZA_STEADY Status TryTake(T& out) {
    WakeOnLeave wake;
    std::unique_lock<std::mutex> l(mu_);
    if (buf_.empty()) return closed_ ? Status::kClosed : Status::kWouldBlock;
    PopLocked(out, wake);
    return Status::kOk;
  }

  // Closes the queue and wakes every waiter. Faults when already closed.
  void Close() {
    if (!TryClose()) fault::Raise("close of closed channel");
  }

  // Closes the queue unless it is closed already; true when this call closed it.
  bool TryClose() {
    WakeOnLeave wake;
    std::unique_lock<std::mutex> l(mu_);
    if (closed_) return false;
    closed_ = true;
    Changed(wake);
    return true;
  }

  bool Closed() const {
    std::lock_guard<std::mutex> l(mu_);
    return closed_;
  }
  size_t Len() const {
    std::lock_guard<std::mutex> l(mu_);
    return buf_.size();
  }

  RZA_STEADY void Attach(Notifier* n) override {
    std::lock_guard<std::mutex> l(mu_);
    AddObserverLocked(n);
  }
  RZA_STEADY void Detach(Notifier* n) override {
    std::lock_guard<std::mutex> l(mu_);
    RemoveObserverLocked(n);
  }

 private:
  // Wakes the queue's waiters when the call that changed the queue leaves,
  // after its lock is released: a waiter woken while the lock is still held
  // would at once block on it again, and every such round is a further
  // sleep and wake-up of two threads. It holds the condition variable, not
  // the queue: a waiter may destroy the queue as soon as it has its value.
  // Declared before the lock, so that it runs after the lock's release.
  class WakeOnLeave {
   public:
    WakeOnLeave() = default;
    WakeOnLeave(const WakeOnLeave&) = delete;
    WakeOnLeave& operator=(const WakeOnLeave&) = delete;
    ~WakeOnLeave() {
      if (cv_) cv_->notify_all();
    }
    void Arm(const std::shared_ptr<std::condition_variable>& cv) { cv_ = cv; }

   private:
    std::shared_ptr<std::condition_variable> cv_;
  };

  // The lock is held; the waiters are woken once it is released.
  void Changed(WakeOnLeave& wake) {
    wake.Arm(cv_);
    NotifyObserversLocked();
  }

  // The lock is held and the caller is about to wait on the queue itself,
  // which releases the lock only inside the wait: the waiters are woken now.
  void ChangedBeforeWait() {
    cv_->notify_all();
    NotifyObserversLocked();
  }

  RZA_STEADY void PopLocked(T& out, WakeOnLeave& wake) {
    out = std::move(buf_.front());
    buf_.pop_front();
    ++received_;
    Changed(wake);
  }

  // Wakes the queue's waiters when a stop is requested. Registered before
  // the queue's lock is taken (a stop requested already runs it at once, in
  // the registering thread) and removed after the lock's release (removal
  // waits for a running call, which takes the lock). Taking the lock orders
  // the wake-up after the waiter's last look at the token.
  struct WakeOnStop {
    Chan* chan;
    void operator()() const {
      { std::lock_guard<std::mutex> g(chan->mu_); }
      chan->cv_->notify_all();
    }
  };
  using StopWake = std::optional<std::stop_callback<WakeOnStop>>;

  void WatchStop(StopWake& watch, const std::stop_token& st) {
    if (st.stop_possible()) watch.emplace(st, WakeOnStop{this});
  }

  // The condition variable waits on the queue's own lock, so that a woken
  // waiter takes that one lock only.
  template <class Pred>
  Status WaitLocked(std::unique_lock<std::mutex>& l, blockprof::WaitTimer& timer, Deadline deadline,
                    const std::stop_token& st, Pred pred) {
    if (pred()) return Status::kOk;
    timer.Start();
    for (;;) {
      if (st.stop_requested()) return Status::kStopped;
      if (!deadline) {
        cv_->wait(l);
      } else if (cv_->wait_until(l, *deadline) == std::cv_status::timeout) {
        if (pred()) return Status::kOk;
        return st.stop_requested() ? Status::kStopped : Status::kTimeout;
      }
      if (pred()) return Status::kOk;
    }
  }

  RZA_STEADY Status PutImpl(T v, Deadline deadline, std::stop_token st) {
    WakeOnLeave wake;
    StopWake stop_wake;
    WatchStop(stop_wake, st);
    blockprof::WaitTimer timer;  // records after the lock is released
    std::unique_lock<std::mutex> l(mu_);
    // Room: capacity N needs a free slot; a rendezvous admits one value in flight.
    size_t limit = cap_ == 0 ? 1 : cap_;
    Status s = WaitLocked(l, timer, deadline, st, [&] { return closed_ || buf_.size() < limit; });
    if (s != Status::kOk) return s;
    if (closed_) return Status::kClosed;
    buf_.push_back(std::move(v));
    uint64_t mine = ++sent_;
    if (cap_ != 0) {
      Changed(wake);
      return Status::kOk;
    }
    ChangedBeforeWait();
    // Rendezvous: wait for a taker. Giving up takes the value back. It went
    // into an empty buffer and only takes from the front remove values, so
    // until taken it is the front one; try-puts may have queued theirs
    // behind it for other waiting takers, and those must stay.
    s = WaitLocked(l, timer, deadline, st, [&] { return closed_ || received_ >= mine; });
    if (received_ >= mine) return Status::kOk;
    buf_.pop_front();
    --sent_;
    return s == Status::kOk ? Status::kClosed : s;
  }

  RZA_STEADY Status TakeImpl(T& out, Deadline deadline, std::stop_token st) {
    WakeOnLeave wake;
    StopWake stop_wake;
    WatchStop(stop_wake, st);
    blockprof::WaitTimer timer;  // records after the lock is released
    std::unique_lock<std::mutex> l(mu_);
    ++waiting_takers_;
    if (cap_ == 0) ChangedBeforeWait();  // a rendezvous TryPut may now succeed
    Status s = WaitLocked(l, timer, deadline, st, [&] { return closed_ || !buf_.empty(); });
    --waiting_takers_;
    if (s != Status::kOk) return s;
    if (buf_.empty()) return Status::kClosed;
    PopLocked(out, wake);
    return Status::kOk;
  }

  mutable std::mutex mu_;
  const std::shared_ptr<std::condition_variable> cv_ = std::make_shared<std::condition_variable>();
  std::deque<T> buf_;
  const size_t cap_;
  bool closed_ = false;
  uint64_t sent_ = 0;
  uint64_t received_ = 0;
  size_t waiting_takers_ = 0;
};

}  // namespace rza::core::chan
