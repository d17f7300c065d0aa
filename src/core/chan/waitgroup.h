#pragma once
// A counter of running tasks that another task can wait on (Go's
// sync.WaitGroup): Add before starting a task, Done when it ends, Wait until
// the count is back at zero.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/fault/fault.h"

namespace rza::core::chan {

class WaitGroup {
 public:
  void Add(int64_t n = 1) {
    std::lock_guard<std::mutex> l(mu_);
    count_ += n;
    if (count_ < 0) fault::Raise("sync: negative WaitGroup counter");
    if (count_ == 0) cv_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

}  // namespace rza::core::chan
