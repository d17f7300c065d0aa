#pragma once
// The fault-tolerant runner: runs a function again after every fault, and
// gives up (by raising a fault of its own, which ends the task and so the
// process) only when faults keep coming faster than a set rate for longer
// than a set time.
//
//   core::task::Go("sendEvents", [] { robustly::Run(SendEvents, opts); });

#include <chrono>
#include <functional>
#include <optional>

#include "core/clock/clock.h"

namespace rza::robustly {

struct RunOptions {
  // Faults per second that the moving rate may exceed only for a while (0: 1.0).
  double RateLimit = 0;
  // How long the moving rate may stay above RateLimit; also the age of the
  // moving average in seconds (0: 1 second).
  std::chrono::nanoseconds Timeout{0};
  // Print each fault with the stack where it was raised on standard error.
  bool PrintStack = false;
  // Pause after a fault before the next run; none when 0 or less.
  std::chrono::nanoseconds RetryDelay{0};
};

// Options with exactly-zero RateLimit and Timeout replaced by their defaults;
// no options at all give the defaults of every field.
RunOptions Settle(const std::optional<RunOptions>& opts);

// Calls fn until it returns normally and returns the number of faults it
// raised on the way. A fault is any exception that fn lets escape. The give-up
// fault ("giving up after %d errors at %.2f/sec since %s") is not caught.
// Time (for the rate, the time-out and the retry delay) comes from `clock`.
int Run(const std::function<void()>& fn, const std::optional<RunOptions>& opts = std::nullopt,
        core::clock::Clock& clock = core::clock::Real());

}  // namespace rza::robustly
