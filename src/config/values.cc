/*
 * Parses texts and stores them into option values, always parsing in full before writing so that a
 * failed text leaves the variable untouched. Each Snapshot captures a copy of the current value in
 * a closure that writes it back; the closure keeps a raw this pointer, so the object must outlive
 * it. Bundle maps preset names to option lists, and Get expands those into name/text pairs.
 */
#include "config/values.h"

#include <fmt/format.h>

namespace rza::config {

namespace {
constexpr char kEmptyList[] = "empty list";
constexpr char kNotAllowed[] = "value not allowed";
constexpr char kInvalidBundle[] = "invalid bundle value ";
constexpr char kOutOfRange[] = "strconv.ParseInt: parsing {}: value out of range";
}  // namespace

core::errors::Error BoundedIntValue::Set(std::string_view s) {
  auto [v, err] = core::gofmt::ParseInt(s, 0, 64);
  if (err) return err;
  // The range test comes after parsing, and a miss reuses ParseInt's overflow wording. With hi 10,
  // "99" yields the same text as a number too large for the type.
  if (v < lo_ || v > hi_) return core::errors::New(fmt::format(kOutOfRange, core::gofmt::Quote(s)));
  *p_ = v;
  return {};
}

core::errors::Error BoolValue::Set(std::string_view s) {
  auto [v, err] = core::gofmt::ParseBool(s);
  if (err) return err;
  *p_ = v;
  return {};
}

core::errors::Error FloatValue::Set(std::string_view s) {
  auto [v, err] = core::gofmt::ParseFloat(s, 64);
  if (err) return err;
  *p_ = v;
  return {};
}

core::errors::Error DurationValue::Set(std::string_view s) {
  auto [v, err] = core::gofmt::ParseDuration(s);
  if (err) return err;
  *p_ = std::chrono::nanoseconds(v);
  return {};
}

// "a,,b," gives {"a","b"} and "," is the empty-list error; " " is kept as a one-blank item.
core::errors::Error StringSlice::Set(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string_view item =
        s.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return core::errors::New(kEmptyList);
  // The list is replaced only after the whole text is split, so an error keeps the old items.
  items = std::move(out);
  return {};
}

std::string StringSlice::String() const {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

std::function<void()> StringSlice::Snapshot() {
  return [self = this, old = items] { self->items = old; };
}

// choice is initialised from `first` before the body moves `first` into options, because members
// are initialised first.
StringChoose::StringChoose(std::string first, std::vector<std::string> others) : choice(first) {
  options.push_back(std::move(first));
  for (auto& o : others) options.push_back(std::move(o));
}

core::errors::Error StringChoose::Set(std::string_view s) {
  for (const auto& o : options) {
    if (o == s) {
      // A default-constructed StringChoose has no options, so every Set on it fails.
      choice = o;
      return {};
    }
  }
  return core::errors::New(kNotAllowed);
}

std::function<void()> StringChoose::Snapshot() {
  return [self = this, old = choice] { self->choice = old; };
}

core::errors::Error Bundle::Set(std::string_view s) {
  if (options.find(std::string(s)) == options.end()) {
    return core::errors::New(kInvalidBundle + std::string(s));
  }
  selected = std::string(s);
  return {};
}

std::function<void()> Bundle::Snapshot() {
  return [self = this, old = selected] { self->selected = old; };
}

std::vector<std::pair<std::string, std::string>> Bundle::Get() const {
  std::vector<std::pair<std::string, std::string>> out;
  // An item "x" yields ("x","true"), and "x=1=2" yields ("x","1=2") because it splits at the first
  // '='.
  if (selected.empty()) return out;
  auto it = options.find(selected);
  // selected is a public field and can hold a name that has no preset; that case yields nothing.
  if (it == options.end()) return out;
  for (const std::string& item : it->second) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      out.emplace_back(item, "true");
    } else {
      out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
  }
  return out;
}

}  // namespace rza::config
