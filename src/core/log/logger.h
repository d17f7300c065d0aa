#pragma once
// The plain line logger: print, format and line forms, each writing one
// whole line without a level, plus the fatal family (line, then exit status
// 1) and the fault family (line, then a fault carrying the line's text).
// The aggregator senders write through it; the process's standard logger
// implements it, and tests hand in a recorder.
//
//   l.Printf("sent {} bytes", n);     // format form (fmt syntax)
//   l.Print("a", 1, 2, "b");          // "a1 2b": a blank only between two non-texts
//   l.Println("a", 1, "b");           // "a 1 b\n"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"

namespace rza::core::log {

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes `text` as one line; a line break is added when it lacks one.
  virtual void Output(std::string_view text) = 0;
  // Writes `text` as Output does, then ends the process with status 1.
  [[noreturn]] virtual void OutputAndExit(std::string_view text) = 0;

  template <class... A>
  [[noreturn]] void Fatal(const A&... a) {
    Exit(gofmt::Sprint(a...));
  }
  template <class... A>
  [[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... a) {
    Exit(fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  [[noreturn]] void Fatalln(const A&... a) {
    Exit(gofmt::Sprintln(a...));
  }

  template <class... A>
  [[noreturn]] void Panic(const A&... a) {
    OutputAndRaise(gofmt::Sprint(a...));
  }
  template <class... A>
  [[noreturn]] void Panicf(fmt::format_string<A...> f, A&&... a) {
    OutputAndRaise(fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  [[noreturn]] void Panicln(const A&... a) {
    OutputAndRaise(gofmt::Sprintln(a...));
  }

  template <class... A>
  void Print(const A&... a) {
    Output(gofmt::Sprint(a...));
  }
  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... a) {
    Output(fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Println(const A&... a) {
    Output(gofmt::Sprintln(a...));
  }

 private:
  [[noreturn]] void Exit(const std::string& text) {
    OutputAndExit(text);
    std::abort();  // an implementation that returns breaks the contract
  }
  [[noreturn]] void OutputAndRaise(const std::string& text) {
    Output(text);
    fault::Raise(text);
  }
};

}  // namespace rza::core::log
