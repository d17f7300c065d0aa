#include "agents/common/fatal.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/fault/fault.h"
#include "core/os/exit.h"
#include "core/task/task.h"
#include "log/log.h"

namespace rza::agents::common {

namespace {
constexpr std::chrono::milliseconds kExitWatchdogDelay = std::chrono::seconds(5);
std::atomic<int64_t> g_watchdog_ms{kExitWatchdogDelay.count()};

// The FATAL line "[FATAL] pid[n] text", with the process ID at every level,
// through the standard logger, which adds its date and time (none for
// syslog), the caller's place at SOURCE, and the line break.
void WriteFatalLine(std::string_view text, const std::source_location& loc) {
  if (log::CurrentLevel() == log::DISABLED) return;
  log::StandardLogger().OutputAt(
      loc, fmt::format("[{}] pid[{}] {}", log::LevelName(log::FATAL), ::getpid(), text));
}
}  // namespace

namespace detail {

void StartExitWatchdog(int status) {
  auto delay = std::chrono::milliseconds(g_watchdog_ms.load());
  try {
    core::task::Go("exit-watchdog", [status, delay] {
      std::this_thread::sleep_for(delay);
      // Not core::os::Exit: its flush may wait on the very writer that blocks.
      ::_exit(status);
    });
  } catch (...) {
    // No thread to spare: the exit goes on without its watchdog.
  }
}

void FatalExit(int status, std::string_view text, const std::source_location& loc) {
  WriteFatalLine(text, loc);
  core::os::Exit(status);
}

}  // namespace detail

void CatchPanic(const std::function<void()>& entry, std::source_location loc) {
  std::exception_ptr fault;
  core::fault::Stack where;
  try {
    entry();
    return;
  } catch (abi::__forced_unwind&) {
    throw;  // a thread ending itself is not a fault
  } catch (...) {
    fault = std::current_exception();
    where = core::fault::CurrentStack(fault);
  }
  detail::StartExitWatchdog(kPanicStatus);
  detail::FatalExit(kPanicStatus,
                    core::gofmt::Sprintln("PANIC:", core::fault::Describe(fault), where.ToString()),
                    loc);
}

namespace testing {
void SetExitWatchdogDelay(std::chrono::milliseconds d) { g_watchdog_ms.store(d.count()); }
}  // namespace testing

}  // namespace rza::agents::common
