#include "agents/common/fatal.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "core/fault/fault.h"
#include "core/fault/symbolizer.h"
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
void WriteFatalLine(std::string_view text, const log::SourcePlace& place) {
  if (log::CurrentLevel() == log::DISABLED) return;
  log::StandardLogger().OutputAtPlace(
      place, fmt::format("[{}] pid[{}] {}", log::LevelName(log::FATAL), ::getpid(), text));
}

// Frames of the raising machinery, which sit between the throw and the call
// that went wrong.
bool IsRaisingMachinery(std::string_view function) {
  for (std::string_view prefix :
       {"rza::core::fault::", "__cxa", "__cxxabiv1", "std::", "__gnu_cxx::", "void std::"}) {
    if (function.starts_with(prefix)) return true;
  }
  return false;
}

struct RaisingCall {
  std::string file;
  unsigned line = 0;
};

// The innermost call outside the raising machinery on the stack where a
// fault was raised, when the line information shows it.
std::optional<RaisingCall> FindRaisingCall(const core::fault::Stack& where) {
  if (where.empty()) return std::nullopt;
  core::fault::Symbolizer sym;
  for (int i = 0; i < where.size(); ++i) {
    // A return address points after the call; look up the call itself.
    auto s = sym.Lookup(reinterpret_cast<uintptr_t>(where.frame(i)) - 1);
    if (!s || IsRaisingMachinery(s->function)) continue;
    if (s->file.empty() || s->line <= 0) return std::nullopt;
    return RaisingCall{s->file, static_cast<unsigned>(s->line)};
  }
  return std::nullopt;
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
  WriteFatalLine(text, {loc.file_name(), loc.line()});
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
  // At SOURCE the line names the call that raised the fault; the guard's own
  // caller only when the stack cannot tell.
  std::optional<RaisingCall> raised = FindRaisingCall(where);
  log::SourcePlace place{loc.file_name(), loc.line()};
  if (raised) place = {raised->file, raised->line};
  WriteFatalLine(core::gofmt::Sprintln("PANIC:", core::fault::Describe(fault), where.ToString()),
                 place);
  core::os::Exit(kPanicStatus);
}

namespace testing {
void SetExitWatchdogDelay(std::chrono::milliseconds d) { g_watchdog_ms.store(d.count()); }
}  // namespace testing

}  // namespace rza::agents::common
