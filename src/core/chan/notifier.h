#pragma once
// Wake-ups for waiting on several queues and signals at once. A Notifier is
// attached to each source of a wait; every source calls Notify when it
// changes (an item arrives, it closes), and the waiter re-checks its sources.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/blockprof/blockprof.h"
#include "core/steady/steady.h"

namespace rza::core::chan {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class Notifier {
 public:
  void Notify() {
    {
      std::lock_guard<std::mutex> g(mu_);
      ++gen_;
    }
    cv_.notify_all();
  }

  uint64_t Gen() const {
    std::lock_guard<std::mutex> g(mu_);
    return gen_;
  }

  // Waits until the generation differs from `seen`. Returns false when the
  // deadline passed or a stop was requested first.
  RZA_STEADY bool WaitChange(uint64_t seen, Deadline deadline, std::stop_token st) {
    blockprof::WaitTimer timer;
    std::unique_lock<std::mutex> l(mu_);
    auto changed = [&] { return gen_ != seen; };
    if (!changed()) timer.Start();
    if (deadline) return cv_.wait_until(l, st, *deadline, changed);
    return cv_.wait(l, st, changed);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  uint64_t gen_ = 0;
};

// A source of a multi-way wait: keeps the notifiers attached to it.
// Derived classes call NotifyObserversLocked with their own lock held.
class Selectable {
 public:
  virtual ~Selectable() = default;
  virtual void Attach(Notifier* n) = 0;
  virtual void Detach(Notifier* n) = 0;

 protected:
  void AddObserverLocked(Notifier* n) { observers_.push_back(n); }
  RZA_STEADY void RemoveObserverLocked(Notifier* n) {
    auto it = std::find(observers_.begin(), observers_.end(), n);
    if (it != observers_.end()) observers_.erase(it);
  }
  void NotifyObserversLocked() {
    for (Notifier* n : observers_) n->Notify();
  }

 private:
  std::vector<Notifier*> observers_;
};

}  // namespace rza::core::chan
