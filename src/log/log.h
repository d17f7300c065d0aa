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
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/gofmt/gofmt.h"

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

// A format string with the caller's source location.
template <class... Args>
struct FormatLoc {
  fmt::format_string<Args...> fmt;
  std::source_location loc;
  template <class S>
  consteval FormatLoc(const S& s, std::source_location l = std::source_location::current())
      : fmt(s), loc(l) {}
};

template <class... Args>
using Fmt = FormatLoc<std::type_identity_t<Args>...>;

template <class... Args>
void Logf(int level, Fmt<Args...> f, Args&&... args) {
  if (!Enabled(level)) return;
  detail::Emit(level, fmt::format(f.fmt, std::forward<Args>(args)...), f.loc);
}

template <class... Args>
void Debugf(Fmt<Args...> f, Args&&... args) {
  Logf<Args...>(DEBUG, f, std::forward<Args>(args)...);
}
template <class... Args>
void Printf(Fmt<Args...> f, Args&&... args) {
  Logf<Args...>(INFO, f, std::forward<Args>(args)...);
}
template <class... Args>
void Warnf(Fmt<Args...> f, Args&&... args) {
  Logf<Args...>(WARN, f, std::forward<Args>(args)...);
}
template <class... Args>
[[noreturn]] void Fatalf(Fmt<Args...> f, Args&&... args) {
  Logf<Args...>(FATAL, f, std::forward<Args>(args)...);
  detail::FatalExit();
}

// The first operand of a print or line form. It carries the caller's source
// location (a default argument cannot follow a parameter pack) and formats
// its operand only when the line is written.
struct Operand0 {
  template <class T>
  Operand0(const T& v, std::source_location l = std::source_location::current())  // NOLINT
      : p(&v),
        text([](const void* q) { return core::gofmt::V(*static_cast<const T*>(q)); }),
        is_text(core::gofmt::detail::IsText<T>),
        loc(l) {}
  const void* p;
  std::string (*text)(const void*);
  bool is_text;
  std::source_location loc;
};

namespace detail {
// Print form (blank between two non-text neighbours) or line form (blanks
// everywhere, line break at the end), with a pre-formatted first operand.
template <class... Rest>
std::string Compose(bool line, const Operand0& first, const Rest&... rest) {
  std::string out = first.text(first.p);
  bool prev_text = first.is_text;
  auto one = [&](const auto& a) {
    constexpr bool is_text = core::gofmt::detail::IsText<std::decay_t<decltype(a)>>;
    if (line || (!prev_text && !is_text)) out += ' ';
    out += core::gofmt::V(a);
    prev_text = is_text;
  };
  (one(rest), ...);
  if (line) out += '\n';
  return out;
}

template <class... Rest>
void Log(int level, bool line, const Operand0& first, const Rest&... rest) {
  if (Enabled(level)) Emit(level, Compose(line, first, rest...), first.loc);
}
}  // namespace detail

template <class... Rest>
void Debug(Operand0 first, const Rest&... rest) {
  detail::Log(DEBUG, false, first, rest...);
}
template <class... Rest>
void Debugln(Operand0 first, const Rest&... rest) {
  detail::Log(DEBUG, true, first, rest...);
}
template <class... Rest>
void Print(Operand0 first, const Rest&... rest) {
  detail::Log(INFO, false, first, rest...);
}
template <class... Rest>
void Println(Operand0 first, const Rest&... rest) {
  detail::Log(INFO, true, first, rest...);
}
template <class... Rest>
void Warn(Operand0 first, const Rest&... rest) {
  detail::Log(WARN, false, first, rest...);
}
template <class... Rest>
void Warnln(Operand0 first, const Rest&... rest) {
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
void Write(int level, Operand0 first, const Rest&... rest) {
  detail::Log(level, false, first, rest...);
}

// Writes everything buffered by the current destination (called before _exit).
void Flush();

}  // namespace rza::log
