#pragma once
// A signal that is only ever closed (Go's close-only channel): waiters wake
// once it closes, and stay awake for good.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "core/blockprof/blockprof.h"
#include "core/chan/notifier.h"

namespace rza::core::chan {

class Latch : public Selectable {
 public:
  Latch() = default;
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Closes the signal; true when this call closed it (later calls do nothing).
  bool Close() {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return false;
    closed_ = true;
    cv_.notify_all();
    NotifyObserversLocked();
    return true;
  }

  bool IsClosed() const {
    std::lock_guard<std::mutex> l(mu_);
    return closed_;
  }

  void Wait() {
    blockprof::WaitTimer timer;
    std::unique_lock<std::mutex> l(mu_);
    if (!closed_) timer.Start();
    cv_.wait(l, [&] { return closed_; });
  }

  // True when the signal closed; false when the stop token fired first.
  bool Wait(std::stop_token st) {
    blockprof::WaitTimer timer;
    std::unique_lock<std::mutex> l(mu_);
    if (!closed_) timer.Start();
    return cv_.wait(l, st, [&] { return closed_; });
  }

  // True when the signal closed before the deadline.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    blockprof::WaitTimer timer;
    std::unique_lock<std::mutex> l(mu_);
    if (!closed_) timer.Start();
    return cv_.wait_until(l, deadline, [&] { return closed_; });
  }

  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) {
    return WaitUntil(std::chrono::steady_clock::now() + d);
  }

  void Attach(Notifier* n) override {
    std::lock_guard<std::mutex> l(mu_);
    AddObserverLocked(n);
  }
  void Detach(Notifier* n) override {
    std::lock_guard<std::mutex> l(mu_);
    RemoveObserverLocked(n);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool closed_ = false;
};

}  // namespace rza::core::chan
