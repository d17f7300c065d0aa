#pragma once
// The plain line logger that components write through when they must not
// depend on the leveled logger (the aggregator senders): nine operations in
// three forms, with no levels. The process's standard logger implements it
// (log::StandardLogger()); tests hand in fakes that implement Output.
//
//   l.Printf("sent {} bytes", n);     // format form (fmt syntax)
//   l.Print("dropped ", n);           // print form
//   l.Println("a", 1);                // line form
//   l.Fatalf(...)                     // writes the line, then ends the process with status 1
//   l.Panic(...)                      // writes the line, then raises a fault with its text

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "core/os/exit.h"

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
// Print form (blank between two non-text neighbours) or line form (blanks
// everywhere, line break at the end), with a pre-formatted first operand.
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

  // Writes `text` as one line with the logger's own prefix; a line break is
  // added when the text lacks one. `loc` is the statement that logged.
  virtual void Output(const std::source_location& loc, std::string_view text) = 0;

  template <class... Rest>
  [[noreturn]] void Fatal(Operand0 first, const Rest&... rest) {
    Output(first.loc, detail::Compose(false, first, rest...));
    core::os::Exit(1);
  }
  template <class... Args>
  [[noreturn]] void Fatalf(Fmt<Args...> f, Args&&... args) {
    Output(f.loc, fmt::format(f.fmt, std::forward<Args>(args)...));
    core::os::Exit(1);
  }
  template <class... Rest>
  [[noreturn]] void Fatalln(Operand0 first, const Rest&... rest) {
    Output(first.loc, detail::Compose(true, first, rest...));
    core::os::Exit(1);
  }

  template <class... Rest>
  [[noreturn]] void Panic(Operand0 first, const Rest&... rest) {
    std::string s = detail::Compose(false, first, rest...);
    Output(first.loc, s);
    core::fault::Raise(s);
  }
  template <class... Args>
  [[noreturn]] void Panicf(Fmt<Args...> f, Args&&... args) {
    std::string s = fmt::format(f.fmt, std::forward<Args>(args)...);
    Output(f.loc, s);
    core::fault::Raise(s);
  }
  template <class... Rest>
  [[noreturn]] void Panicln(Operand0 first, const Rest&... rest) {
    std::string s = detail::Compose(true, first, rest...);
    Output(first.loc, s);
    core::fault::Raise(s);
  }

  template <class... Rest>
  void Print(Operand0 first, const Rest&... rest) {
    Output(first.loc, detail::Compose(false, first, rest...));
  }
  template <class... Args>
  void Printf(Fmt<Args...> f, Args&&... args) {
    Output(f.loc, fmt::format(f.fmt, std::forward<Args>(args)...));
  }
  template <class... Rest>
  void Println(Operand0 first, const Rest&... rest) {
    Output(first.loc, detail::Compose(true, first, rest...));
  }
};

}  // namespace rza::core::log
