#pragma once
// The process's leveled logger: one global level, one line writer, and
// families of free functions that each write one whole line.
//
//   log::Printf("connected to {}", url);        // INFO, format form (fmt syntax)
//   log::Warn("bad value ", v);                 // WARN, print form
//   log::Debugln("a", 1, "b");                  // DEBUG, line form
//   log::Write(log::ERROR, "failed: ", err);    // any level, print form
//
// A call below the configured level costs one atomic load: the operands are
// not formatted.

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/errors/error.h"
#include "core/gofmt/gofmt.h"
#include "core/log/logger.h"
#include "core/log/source_location.h"
#include "core/task/task.h"
#include "log/logfile/logfile.h"
#include "log/logger.h"
#include "log/syslog.h"

namespace rza::log {

enum LogLevel : int {
  DISABLED = 0,
  FATAL = 1,
  ERROR = 2,
  WARN = 3,
  INFO = 4,
  VERBOSE = 5,
  DEBUG = 6,
  SOURCE = 7,
};

// The level's name ("DISABLED" ... "SOURCE"); a value outside 0..7 is a fault.
std::string LevelName(int level);

namespace detail {
extern std::atomic<int> g_level;
// Writes one line at `level` (already checked against the current level).
void Emit(int level, std::string_view msg, const std::source_location& loc);
[[noreturn]] void FatalExit();
}  // namespace detail

// The configured level (never SOURCE: that is DEBUG plus source locations).
inline int CurrentLevel() { return detail::g_level.load(std::memory_order_relaxed); }
inline bool Enabled(int level) { return CurrentLevel() >= level; }

// Clamps to 0..7; SOURCE stores DEBUG and turns source locations on.
void SetLevel(int level);

template <class... Args>
using FormatLoc = core::log::FormatLoc<Args...>;
template <class... Args>
using Fmt = core::log::Fmt<Args...>;
using Operand0 = core::log::Operand0;

namespace detail {
// Formats the level prefix and the message into one buffer and writes the line.
void EmitF(int level, const std::source_location& loc, fmt::string_view f, fmt::format_args args);

template <class... Rest>
[[gnu::always_inline]] inline void Log(int level, bool line, const Operand0& first,
                                       const Rest&... rest) {
  if (Enabled(level)) Emit(level, core::log::detail::Compose(line, first, rest...), first.loc);
}
}  // namespace detail

// The level check is inlined at the call site: a disabled call is one atomic
// load and a branch.
template <class... Args>
[[gnu::always_inline]] inline void Logf(int level, Fmt<Args...> f, Args&&... args) {
  if (!Enabled(level)) return;
  detail::EmitF(level, f.loc, f.fmt, fmt::make_format_args(args...));
}

template <class... Args>
[[gnu::always_inline]] inline void Debugf(Fmt<Args...> f, Args&&... args) {
  Logf<Args...>(DEBUG, f, std::forward<Args>(args)...);
}
template <class... Args>
[[gnu::always_inline]] inline void Printf(Fmt<Args...> f, Args&&... args) {
  Logf<Args...>(INFO, f, std::forward<Args>(args)...);
}
template <class... Args>
[[gnu::always_inline]] inline void Warnf(Fmt<Args...> f, Args&&... args) {
  Logf<Args...>(WARN, f, std::forward<Args>(args)...);
}
template <class... Args>
[[noreturn]] void Fatalf(Fmt<Args...> f, Args&&... args) {
  Logf<Args...>(FATAL, f, std::forward<Args>(args)...);
  detail::FatalExit();
}

template <class... Rest>
[[gnu::always_inline]] inline void Debug(Operand0 first, const Rest&... rest) {
  detail::Log(DEBUG, false, first, rest...);
}
template <class... Rest>
[[gnu::always_inline]] inline void Debugln(Operand0 first, const Rest&... rest) {
  detail::Log(DEBUG, true, first, rest...);
}
template <class... Rest>
[[gnu::always_inline]] inline void Print(Operand0 first, const Rest&... rest) {
  detail::Log(INFO, false, first, rest...);
}
template <class... Rest>
[[gnu::always_inline]] inline void Println(Operand0 first, const Rest&... rest) {
  detail::Log(INFO, true, first, rest...);
}
template <class... Rest>
[[gnu::always_inline]] inline void Warn(Operand0 first, const Rest&... rest) {
  detail::Log(WARN, false, first, rest...);
}
template <class... Rest>
[[gnu::always_inline]] inline void Warnln(Operand0 first, const Rest&... rest) {
  detail::Log(WARN, true, first, rest...);
}
template <class... Rest>
[[noreturn]] void Fatal(Operand0 first, const Rest&... rest) {
  detail::Log(FATAL, false, first, rest...);
  detail::FatalExit();
}
template <class... Rest>
[[noreturn]] void Fatalln(Operand0 first, const Rest&... rest) {
  detail::Log(FATAL, true, first, rest...);
  detail::FatalExit();
}
// log.Write(level, operands...): print form at any level.
template <class... Rest>
[[gnu::always_inline]] inline void Write(int level, Operand0 first, const Rest&... rest) {
  detail::Log(level, false, first, rest...);
}

// Waits for a line that another task is writing (every line is written at
// once, nothing is buffered). Registered as an exit hook: core::os::Exit runs it.
void Flush();

// The process's standard line writer: the destination of every leveled line,
// and the core::log::Logger handed to components that log without levels. It
// is one object for the whole run; UseLogfile and UseSyslog switch its
// destination, so whoever holds it follows the destination chosen at start-up.
// Its lines carry no level name or process ID of their own.
Logger& StandardLogger();
// The same as the shared handle that the aggregator launcher takes
// (agents::common::aggregator::Options::line_logger).
std::shared_ptr<core::log::Logger> LineLogger();

// Switches the standard logger to the rotating log file (no options: no size
// limit, no pruning), keeping its flags. On error the destination stays.
core::errors::Error UseLogfile(const std::string& file_name, logfile::Options opts = {});

// Switches the standard logger to the local syslog service with `tag`,
// dropping date and time from its flags (syslog stamps messages itself). On
// error ("Unix syslog delivery error" when no socket accepts) the destination stays.
core::errors::Error UseSyslog(const std::string& tag,
                              std::span<const std::string_view> paths = kSyslogPaths);

// Starts a task that copies the stream `fd` into the log line by line at
// `level`, each line after `prefix` and two blanks (no blanks when `prefix`
// is empty); returns at once. Lines that pass 64 KiB with their line break,
// and read errors, are reported at ERROR; the copier gives up after the
// sixth error in a row. The descriptor is never closed.
core::task::Handle WriteStream(int level, int fd, std::string prefix);

}  // namespace rza::log
