#pragma once
// Text forms that the system's messages share with Go programs it talks to
// or replaces: %q quoting, %v of floats, durations, and the print and line
// forms of a list of operands.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "core/errors/error.h"

namespace rza::core::gofmt {

// strconv.Quote: a double-quoted text with Go escapes. Printable non-ASCII
// characters stay as they are; invalid UTF-8 bytes become \xHH.
std::string Quote(std::string_view s);

// strconv.FormatFloat(v, fmt, prec, 64) for fmt 'e', 'E', 'f', 'g', 'G';
// prec -1 gives the shortest text that reads back to the same value.
std::string FormatFloat(double v, char fmt, int prec);

// %v of a float64: FormatFloat(v, 'g', -1): 1e+06, 123456, 0.5, 1.5e-05, NaN, +Inf.
inline std::string FloatV(double v) { return FormatFloat(v, 'g', -1); }

// time.Duration.String: 1h0m0s, 1m30s, 1.5s, 500ms, 1.2µs, 0s.
std::string FormatDuration(int64_t ns);

// time.ParseDuration with its error texts ("time: invalid duration \"x\"", ...).
errors::Result<int64_t> ParseDuration(std::string_view s);

// time.Time.String of a time in the local zone, without the monotonic
// reading: "2006-01-02 15:04:05.999999999 -0700 MST" (fraction trimmed of
// trailing zeros, left out when zero).
std::string FormatTime(std::chrono::system_clock::time_point t);

// The date and time that the standard logger puts before each line, in the
// local zone: "2006/01/02 15:04:05".
std::string FormatLogStamp(std::chrono::system_clock::time_point t);

// A duration in nanoseconds that prints in Go's form with fmt: fmt::format("{}", Dur{ns}).
struct Dur {
  int64_t ns;
};

// A float that prints in Go's %v form with fmt.
struct Float {
  double v;
};

// The %v text of one operand.
inline std::string V(std::string_view s) { return std::string(s); }
inline std::string V(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string V(const std::string& s) { return s; }
inline std::string V(bool b) { return b ? "true" : "false"; }
inline std::string V(double d) { return FloatV(d); }
inline std::string V(float f) { return FormatFloat(static_cast<double>(f), 'g', -1); }
inline std::string V(const errors::Error& e) { return e.text(); }
inline std::string V(std::nullptr_t) { return "<nil>"; }
inline std::string V(Dur d) { return FormatDuration(d.ns); }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string V(T i) {
  return fmt::format("{}", i);
}
inline std::string V(char c) { return fmt::format("{}", static_cast<int>(c)); }

namespace detail {
template <class T>
constexpr bool IsText = std::is_convertible_v<const T&, std::string_view>;
}

// fmt.Sprint: operands' %v texts, with a blank between two neighbours when
// neither is a text.
template <class... Args>
std::string Sprint(const Args&... args) {
  std::string out;
  bool prev_text = true;
  bool first = true;
  auto one = [&](const auto& a) {
    constexpr bool is_text = detail::IsText<std::decay_t<decltype(a)>>;
    if (!first && !prev_text && !is_text) out += ' ';
    out += V(a);
    prev_text = is_text;
    first = false;
  };
  (one(args), ...);
  return out;
}

// fmt.Sprintln: operands' %v texts separated by blanks, and a line break.
template <class... Args>
std::string Sprintln(const Args&... args) {
  std::string out;
  bool first = true;
  auto one = [&](const auto& a) {
    if (!first) out += ' ';
    out += V(a);
    first = false;
  };
  (one(args), ...);
  out += '\n';
  return out;
}

}  // namespace rza::core::gofmt

template <>
struct fmt::formatter<rza::core::gofmt::Dur> : fmt::formatter<std::string_view> {
  auto format(rza::core::gofmt::Dur d, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(rza::core::gofmt::FormatDuration(d.ns), ctx);
  }
};

template <>
struct fmt::formatter<rza::core::gofmt::Float> : fmt::formatter<std::string_view> {
  auto format(rza::core::gofmt::Float f, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(rza::core::gofmt::FloatV(f.v), ctx);
  }
};
