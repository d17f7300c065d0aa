/*
 * Keeps the single Settings object behind both accessors, built on first use as a function-local
 * static, together with the setters that check their input before storing it. Setters report
 * problems as core::errors values; only OutOfRange raises a fault.
 */
#include "core/digest/settings.h"

#include <array>

#include "core/fault/fault.h"

namespace rza::core::digest {

namespace {
Settings& Global() {
  static Settings s;
  return s;
}

// Characters in a text of at most two bytes, as a UTF-8 decoder counts them
// (a malformed byte counts as one).
int CharCount(std::string_view v) {
  if (v.size() == 2) {
    auto b0 = static_cast<unsigned char>(v[0]);
    auto b1 = static_cast<unsigned char>(v[1]);
    if (b0 >= 0xC2 && b0 <= 0xDF && (b1 & 0xC0) == 0x80) return 1;
  }
  return static_cast<int>(v.size());
}
}  // namespace

[[noreturn]] void OutOfRange(std::int64_t pos, std::int64_t size) {
  fault::Raise("digest: position " + std::to_string(pos) + " outside buffer of " +
               std::to_string(size) + " bytes");
}

const Settings& CurrentSettings() { return Global(); }
Settings& MutableSettings() { return Global(); }

void SetMaxDigestLen(std::int64_t n) {
  // Example: -1 and 3000000000 both store 2147483583, while 0 is kept as it is.
  Global().maxDigestLen = (n < 0 || n > kMaxDigestLenDefault) ? kMaxDigestLenDefault : n;
}

core::errors::Error SetColumnStripRegexp(std::string_view r, std::span<const std::string> verbs) {
  static const std::array<std::string, 3> kAll = {"insert", "select", "update"};
  if (verbs.empty()) verbs = kAll;
  auto& s = Global();
  for (const auto& verb : verbs) {
    std::shared_ptr<const re2::RE2>* slot = nullptr;
    if (verb == "insert") {
      slot = &s.stripInsertRegexp;
    } else if (verb == "select") {
      slot = &s.stripSelectRegexp;
    } else if (verb == "update") {
      slot = &s.stripUpdateRegexp;
    } else {
      // Verbs are handled in order, so an unknown verb returns after the verbs before it already
      // took the new expression.
      return core::errors::New(std::string(kUnsupportedVerb) + verb);
    }
    if (r.empty()) {
      slot->reset();
      continue;
    }
    // Each verb gets its own compiled object; RE2 does not log a bad pattern, its error text is
    // returned instead.
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(r, opts);
    if (!re->ok()) {
      // A bad pattern leaves that verb with no expression at all.
      slot->reset();
      return core::errors::New(re->error());
    }
    *slot = std::move(re);
  }
  return {};
}

DelimitersFlag::DelimitersFlag() : target_(&Global().tagDelimiters) {}

core::errors::Error DelimitersFlag::Set(std::string_view v) {
  if (v.size() > 2) return core::errors::New(std::string(kTooManyDelimiters));
  std::string out(v);
  // Pads to two characters: "," becomes ", ", an empty text becomes two blanks, and a single
  // two-byte UTF-8 character gets one blank, giving three bytes.
  for (int n = CharCount(v); n < 2; ++n) out += ' ';
  *target_ = std::move(out);
  return {};
}

}  // namespace rza::core::digest
