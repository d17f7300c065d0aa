#pragma once
// At most one message per period: a sender's messages repeat while its
// aggregator stays away, and one line a minute says enough.

#include <chrono>

#include "core/clock/clock.h"

namespace rza::core::aggregator {

class MessageLimiter {
 public:
  explicit MessageLimiter(clock::Clock& c, std::chrono::seconds period = std::chrono::seconds(60))
      : clock_(c), period_(period) {}

  // True when more than the period has passed since the last allowed
  // message (or there was none); the time is then noted.
  bool Allow() {
    clock::MonoTime now = clock_.Mono();
    if (noted_ && now - last_ <= period_) return false;
    noted_ = true;
    last_ = now;
    return true;
  }

 private:
  clock::Clock& clock_;
  const std::chrono::seconds period_;
  bool noted_ = false;  // no message yet: the last one is long past
  clock::MonoTime last_{};
};

}  // namespace rza::core::aggregator
