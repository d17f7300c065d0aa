#pragma once
// The plain line logger: print, format and line forms, each writing one
// whole line without a level, plus the fatal family (line, then exit status
// 1) and the fault family (line, then a fault carrying the line's text).
// The aggregator senders write through it; the process's standard logger
// implements it (log::StandardLogger()), and tests hand in a recorder.
//
//   l.Printf("sent {} bytes", n);     // format form (fmt syntax)
//   l.Print("a", 1, 2, "b");          // "a1 2b": a blank only between two non-texts
//   l.Println("a", 1, "b");           // "a 1 b\n"
//
// Each form passes the statement that logged to OutputAt, so a logger that
// shows source locations can; the default drops it.

#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "core/log/source_location.h"

namespace rza::core::log {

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
// Print form (blank between two non-text neighbours, as gofmt::Sprint) or
// line form (blanks everywhere and a line break, as gofmt::Sprintln), with a
// pre-formatted first operand.
template <class... Rest>
std::string Compose(bool line, const Operand0& first, const Rest&... rest) {
  std::string out = first.text(first.p);
  bool prev_text = first.is_text;
  [[maybe_unused]] auto one = [&](const auto& a) {
    constexpr bool is_text = core::gofmt::detail::IsText<std::decay_t<decltype(a)>>;
    if (line || (!prev_text && !is_text)) out += ' ';
    out += core::gofmt::V(a);
    prev_text = is_text;
  };
  (one(rest), ...);
  if (line) out += '\n';
  return out;
}
}  // namespace detail

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes `text` as one line; a line break is added when it lacks one.
  virtual void Output(std::string_view text) = 0;
  // Writes `text` as Output does, then ends the process with status 1.
  [[noreturn]] virtual void OutputAndExit(std::string_view text) = 0;

  // The same, told which statement logged.
  virtual void OutputAt(const std::source_location& loc, std::string_view text) {
    (void)loc;
    Output(text);
  }
  [[noreturn]] virtual void OutputAndExitAt(const std::source_location& loc,
                                            std::string_view text) {
    (void)loc;
    OutputAndExit(text);
    std::abort();  // an implementation that returns breaks the contract
  }

  template <class... Rest>
  [[noreturn]] void Fatal(Operand0 first, const Rest&... rest) {
    Exit(first.loc, detail::Compose(false, first, rest...));
  }
  template <class... A>
  [[noreturn]] void Fatalf(Fmt<A...> f, A&&... a) {
    Exit(f.loc, fmt::format(f.fmt, std::forward<A>(a)...));
  }
  template <class... Rest>
  [[noreturn]] void Fatalln(Operand0 first, const Rest&... rest) {
    Exit(first.loc, detail::Compose(true, first, rest...));
  }

  template <class... Rest>
  [[noreturn]] void Panic(Operand0 first, const Rest&... rest) {
    OutputAndRaise(first.loc, detail::Compose(false, first, rest...));
  }
  template <class... A>
  [[noreturn]] void Panicf(Fmt<A...> f, A&&... a) {
    OutputAndRaise(f.loc, fmt::format(f.fmt, std::forward<A>(a)...));
  }
  template <class... Rest>
  [[noreturn]] void Panicln(Operand0 first, const Rest&... rest) {
    OutputAndRaise(first.loc, detail::Compose(true, first, rest...));
  }

  template <class... Rest>
  void Print(Operand0 first, const Rest&... rest) {
    OutputAt(first.loc, detail::Compose(false, first, rest...));
  }
  template <class... A>
  void Printf(Fmt<A...> f, A&&... a) {
    OutputAt(f.loc, fmt::format(f.fmt, std::forward<A>(a)...));
  }
  template <class... Rest>
  void Println(Operand0 first, const Rest&... rest) {
    OutputAt(first.loc, detail::Compose(true, first, rest...));
  }

 private:
  [[noreturn]] void Exit(const std::source_location& loc, const std::string& text) {
    OutputAndExitAt(loc, text);
    std::abort();  // an implementation that returns breaks the contract
  }
  [[noreturn]] void OutputAndRaise(const std::source_location& loc, const std::string& text) {
    OutputAt(loc, text);
    fault::Raise(text);
  }
};

}  // namespace rza::core::log
