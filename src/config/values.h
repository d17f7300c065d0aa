#pragma once
// The option value types of the registry. Each wraps a variable and parses
// texts into it in Go's forms: booleans as strconv.ParseBool, integers as
// strconv.ParseInt/ParseUint with base 0 ("0x1f", "017", "1_000"), floating
// point as strconv.ParseFloat, durations as time.ParseDuration ("1h30m").
// A text that does not parse leaves the variable as it was.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/value.h"
#include "core/gofmt/gofmt.h"
#include "core/gofmt/strconv.h"

namespace rza::config {

namespace detail {
// A value that can hand out a way to put its variable back exactly as it is
// now (the dry pass of Parse undoes its assignments with it).
class Restorable {
 public:
  virtual ~Restorable() = default;
  virtual std::function<void()> Snapshot() = 0;
};

template <class T>
class VarValue : public Value, public Restorable {
 public:
  explicit VarValue(T* p) : p_(p) {}
  std::function<void()> Snapshot() override {
    return [p = p_, old = *p_] { *p = old; };
  }

 protected:
  T* p_;
};
}  // namespace detail

class BoolValue final : public detail::VarValue<bool> {
 public:
  using VarValue::VarValue;
  core::errors::Error Set(std::string_view s) override;
  std::string String() const override { return *p_ ? "true" : "false"; }
  bool IsBool() const override { return true; }
};

// Any integer or enumeration variable, parsed with the variable's width and
// signedness (64-bit variables are the registry's integer types).
template <class T>
class IntegerValue final : public detail::VarValue<T> {
  using Int = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                          std::type_identity<T>>::type;
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);

 public:
  using detail::VarValue<T>::VarValue;
  core::errors::Error Set(std::string_view s) override {
    constexpr int kBits = sizeof(Int) * 8;
    if constexpr (std::is_signed_v<Int>) {
      auto [v, err] = core::gofmt::ParseInt(s, 0, kBits);
      if (err) return err;
      *this->p_ = static_cast<T>(v);
    } else {
      auto [v, err] = core::gofmt::ParseUint(s, 0, kBits);
      if (err) return err;
      *this->p_ = static_cast<T>(v);
    }
    return {};
  }
  std::string String() const override { return std::to_string(static_cast<Int>(*this->p_)); }
};

using IntValue = IntegerValue<int64_t>;
using UintValue = IntegerValue<uint64_t>;

// A signed 64-bit integer that its user scales or narrows, so only values
// within [lo, hi] are taken; one outside is refused with the parser's range
// error, as a number too large for the type would be.
class BoundedIntValue final : public detail::VarValue<int64_t> {
 public:
  BoundedIntValue(int64_t* p, int64_t lo, int64_t hi) : VarValue(p), lo_(lo), hi_(hi) {}
  core::errors::Error Set(std::string_view s) override;
  std::string String() const override { return std::to_string(*p_); }

 private:
  int64_t lo_, hi_;
};

class FloatValue final : public detail::VarValue<double> {
 public:
  using VarValue::VarValue;
  core::errors::Error Set(std::string_view s) override;
  std::string String() const override { return core::gofmt::FloatV(*p_); }
};

class DurationValue final : public detail::VarValue<std::chrono::nanoseconds> {
 public:
  using VarValue::VarValue;
  core::errors::Error Set(std::string_view s) override;
  std::string String() const override { return core::gofmt::FormatDuration(p_->count()); }
};

class StringValue final : public detail::VarValue<std::string> {
 public:
  using VarValue::VarValue;
  core::errors::Error Set(std::string_view s) override {
    *p_ = std::string(s);
    return {};
  }
  std::string String() const override { return *p_; }
};

// A comma-separated list; Set replaces the whole list, dropping empty items
// (blanks are kept). A text without any item is the error "empty list".
class StringSlice final : public Value, public detail::Restorable {
 public:
  StringSlice() = default;
  StringSlice(std::vector<std::string> items) : items(std::move(items)) {}  // NOLINT
  core::errors::Error Set(std::string_view s) override;
  std::string String() const override;
  std::function<void()> Snapshot() override;

  std::vector<std::string> items;
};

// One of a fixed set of texts; any other is the error "value not allowed".
class StringChoose final : public Value, public detail::Restorable {
 public:
  // Allows nothing until assigned one that does.
  StringChoose() = default;
  // Allows `first` and each of `others`, and starts at `first`.
  StringChoose(std::string first, std::vector<std::string> others);
  core::errors::Error Set(std::string_view s) override;
  std::string String() const override { return choice; }
  std::function<void()> Snapshot() override;

  std::vector<std::string> options;
  std::string choice;
};

// The program's version text, printed unchanged.
struct Version {
  std::string text;
  const std::string& String() const { return text; }
};

// A preset option: selecting a preset name assigns a list of other options
// ("name=value", or "name" for name=true). The loader applies the presets
// selected in each source right after that source.
class Bundle final : public Value, public detail::Restorable {
 public:
  explicit Bundle(std::map<std::string, std::vector<std::string>> options)
      : options(std::move(options)) {}
  core::errors::Error Set(std::string_view s) override;
  std::string String() const override { return selected; }
  std::function<void()> Snapshot() override;
  // The selected preset's option names and texts; nothing when none is selected.
  std::vector<std::pair<std::string, std::string>> Get() const;

  std::map<std::string, std::vector<std::string>> options;
  std::string selected;
};

}  // namespace rza::config
