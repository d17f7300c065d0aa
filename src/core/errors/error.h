#pragma once
// Error values: operations on outside input and I/O return one beside their
// result; the caller decides what to log. A default-constructed Error is
// "no error" (Go's nil). Both Error and Result are [[nodiscard]]: a result
// nobody looked at is a failure nobody sees, so a caller that has a reason
// to ignore one says so with a cast to void and a comment.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace rza::core::errors {

// The kind of an error, for the few callers that act on the kind rather
// than only report it. Each Code is one object with static storage; an error
// of that kind carries its address, and Is compares the address, never the
// text, so rewording a message cannot change what a caller does.
struct Code {
  std::string_view name;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  Error(std::string text, const Code& code) : Error(std::move(text)) { code_ = &code; }

  // True when this holds an error.
  explicit operator bool() const noexcept { return text_ != nullptr; }
  bool ok() const noexcept { return text_ == nullptr; }

  // The error's text; "<nil>" for no error, as Go prints a nil error.
  const std::string& text() const noexcept {
    static const std::string kNil = "<nil>";
    return text_ ? *text_ : kNil;
  }

  // True when this is an error of the kind `code`.
  bool Is(const Code& code) const noexcept { return code_ == &code; }

  friend bool operator==(const Error& a, const Error& b) {
    if (!a.text_ || !b.text_) return a.text_ == b.text_;
    return *a.text_ == *b.text_;
  }

 private:
  std::shared_ptr<const std::string> text_;
  const Code* code_ = nullptr;
};

inline Error New(std::string text) { return Error(std::move(text)); }
inline Error New(std::string text, const Code& code) { return Error(std::move(text), code); }

// Result<T>: a value and an error, taken apart with structured bindings:
//   auto [v, err] = Parse(s);
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace rza::core::errors

// Errors print with fmt as their text.
#include <fmt/format.h>
template <>
struct fmt::formatter<rza::core::errors::Error> : fmt::formatter<std::string_view> {
  auto format(const rza::core::errors::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
