#pragma once
// The watchdog of the joined process: once it is gone the agent has nothing
// left to monitor, and ends.

#include <chrono>
#include <functional>
#include <string_view>

#include "agents/sys/ps/netns.h"
#include "core/clock/clock.h"

namespace rza::agents::sys::ps {

inline constexpr std::string_view kWatchdogStart = "pidWatchdog(";
inline constexpr std::string_view kDisappeared = "disappeared, exiting in 10 seconds";

struct WatchdogOptions {
  core::clock::Clock* clock = nullptr;  // null: the real clock
  std::chrono::milliseconds period{std::chrono::seconds(5)};
  std::chrono::milliseconds grace{std::chrono::seconds(10)};
  // True when the process is gone (or no longer in the joined namespace).
  std::function<bool()> gone;
  // Ends the process (core::os::Exit in the agent).
  std::function<void(int status)> exit;
};

// Checks every `period` (the first check one period after the start); once
// the process is gone logs a warning, waits `grace` and exits with status 0.
// Returns only after calling `exit` (which in the agent does not return).
void pidWatchdog(ns_pid pid, const WatchdogOptions& opt);

}  // namespace rza::agents::sys::ps
