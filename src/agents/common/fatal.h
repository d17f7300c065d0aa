#pragma once
// Fatal exits with a status chosen by the caller, and the entry task's fault
// guard. Each writes one FATAL line "[FATAL] pid[n] text" (the process ID at
// every level; nothing at DISABLED) and ends the process. A watchdog ends the
// process with the same status 5 seconds after the exit began, so a write
// that blocks (a full standard-error pipe, a syslog socket nobody reads)
// cannot keep the process alive.
//
//   common::Fatalln(3, "api-token flag required.");
//   common::Fatalf(7, "error fetching configuration: {}", err);

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/gofmt/gofmt.h"
#include "core/log/source_location.h"

namespace rza::agents::common {

// An exit status together with the place of the call, shown at the SOURCE level.
struct ExitStatus {
  ExitStatus(int c, std::source_location l = std::source_location::current())  // NOLINT
      : code(c), loc(l) {}
  int code;
  std::source_location loc;
};

namespace detail {
void StartExitWatchdog(int status);
[[noreturn]] void FatalExit(int status, std::string_view text, const std::source_location& loc);
}  // namespace detail

// Writes the operands as one line (separated by blanks) at FATAL and ends the
// process with `status`. Never returns.
template <class... Args>
[[noreturn]] void Fatalln(ExitStatus status, const Args&... args) {
  detail::StartExitWatchdog(status.code);
  detail::FatalExit(status.code, core::gofmt::Sprintln(args...), status.loc);
}

// The same with a formatted text (fmt syntax).
template <class... Args>
[[noreturn]] void Fatalf(ExitStatus status, fmt::format_string<Args...> f, Args&&... args) {
  detail::StartExitWatchdog(status.code);
  detail::FatalExit(status.code, fmt::format(f, std::forward<Args>(args)...), status.loc);
}

// The entry task's guard: runs `entry`; a fault (any exception) that escapes
// it is stopped there and ends the process with status 125 after the FATAL
// line "PANIC: <value> <stack where it was raised>". When `entry` returns,
// so does CatchPanic.
void CatchPanic(const std::function<void()>& entry,
                std::source_location loc = std::source_location::current());

// The status of a fault in the entry task.
inline constexpr int kPanicStatus = 125;

namespace testing {
// Shortens the 5-second watchdog in test programs.
void SetExitWatchdogDelay(std::chrono::milliseconds d);
}  // namespace testing

}  // namespace rza::agents::common
