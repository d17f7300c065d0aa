#include "agents/metricagent/answer_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/steady/steady.h"

namespace rza::agents::metricagent {

namespace {

// Deeper answers are left to the full decoding, which bounds them itself.
constexpr int kMaxDepth = 64;
// A number without exponent and with fewer characters than this fits a
// double (the largest has 309 digits before the point).
constexpr std::ptrdiff_t kMaxPlainDigits = 300;

// A value of the answer as far as the scan tells them apart.
enum class Kind { kObject, kArray, kString, kNumber, kLiteral, kBad };

// One pass over the body. Every read is checked against the end; any byte
// the scan does not expect makes it give up (ok_ false) and the caller falls
// back to the full decoding.
class Scanner {
 public:
  explicit Scanner(std::string_view body) : p_(body.data()), end_(body.data() + body.size()) {}

  bool ok() const { return ok_; }

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The next significant byte, or 0 at the end (never a valid byte here).
  char Peek() {
    SkipSpace();
    return p_ == end_ ? '\0' : *p_;
  }

  bool Eat(char c) {
    if (Peek() != c) return Fail();
    ++p_;
    return true;
  }

  // A string at the cursor; `out` is its text, unescaped into `scratch`
  // when it holds escapes. Without `scratch` (a string passed over) the
  // escapes are only checked.
  bool String(std::string_view& out, std::string* scratch) {
    if (!Eat('"')) return false;
    const char* start = p_;
    bool escaped = false;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        if (escaped && scratch) Unescape(out, *scratch);
        return true;
      }
      // Control bytes are malformed; other bytes and \u escapes need the
      // full decoding's UTF-8 and surrogate checks.
      if (c < 0x20 || c >= 0x80) return Fail();
      if (c == '\\') {
        ++p_;
        if (p_ == end_ || !IsSimpleEscape(*p_)) return Fail();
        escaped = true;
      }
      ++p_;
    }
    return Fail();
  }

  // A number at the cursor, as the full decoding reads it: an integer
  // through the 64-bit integer types when it fits, otherwise as a double.
  bool Number(double& out) {
    SkipSpace();
    const char* start = p_;
    bool integer = true;
    if (!NumberToken(integer)) return false;
    return Convert(start, integer, out);
  }

  // A number at the cursor that is not kept: its text is checked, and it is
  // converted only where the conversion could fail (the full decoding
  // refuses a number too large for a double): with an exponent, or of
  // kMaxPlainDigits characters or more.
  bool SkipNumber() {
    SkipSpace();
    const char* start = p_;
    bool integer = true;
    if (!NumberToken(integer)) return false;
    const bool exponent =
        std::find_if(start, p_, [](char c) { return c == 'e' || c == 'E'; }) != p_;
    if (!exponent && p_ - start < kMaxPlainDigits) return true;
    double v = 0;
    return Convert(start, integer, v);
  }

  // Passes over the text of a number, checked against JSON's grammar;
  // `integer` tells whether it has neither fraction nor exponent.
  bool NumberToken(bool& integer) {
    integer = true;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return Fail();
    if (*p_ == '0') {
      ++p_;
    } else {
      SkipDigits();
    }
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return Fail();
      SkipDigits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return Fail();
      SkipDigits();
    }
    return true;
  }

  bool Convert(const char* start, bool integer, double& out) {
    if (integer && ReadInteger(start, out)) return true;
    double v = 0;
    auto [ptr, ec] = std::from_chars(start, p_, v);
    if (ec != std::errc() || ptr != p_ || !std::isfinite(v)) return Fail();
    out = v;
    return true;
  }

  // What kind of value starts at the cursor.
  Kind Next() {
    const char c = Peek();
    switch (c) {
      case '{':
        return Kind::kObject;
      case '[':
        return Kind::kArray;
      case '"':
        return Kind::kString;
      case 't':
      case 'f':
      case 'n':
        return Kind::kLiteral;
      default:
        return IsDigit(c) || c == '-' ? Kind::kNumber : Kind::kBad;
    }
  }

  // Any value, checked and passed over.
  bool Skip(int depth) {
    switch (Next()) {
      case Kind::kObject:
        return SkipObject(depth + 1);
      case Kind::kArray:
        return SkipArray(depth + 1);
      case Kind::kString: {
        std::string_view s;
        return String(s, nullptr);
      }
      case Kind::kNumber:
        return SkipNumber();
      case Kind::kLiteral:
        return Literal();
      case Kind::kBad:
        break;
    }
    return Fail();
  }

  // The members of an object at the cursor: `member(key, depth)` reads each
  // value and returns whether the scan goes on. `count` is how many there were.
  template <class Member>
  bool Object(int depth, size_t& count, Member member) {
    if (depth > kMaxDepth || !Eat('{')) return Fail();
    count = 0;
    if (Peek() == '}') {
      ++p_;
      return true;
    }
    std::string key_scratch;
    for (;;) {
      std::string_view key;
      if (!String(key, &key_scratch) || !Eat(':') || !member(key, depth)) return Fail();
      ++count;
      if (Peek() == ',') {
        ++p_;
        continue;
      }
      return Eat('}');
    }
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsSimpleEscape(char c) {
    return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
           c == 't';
  }

  bool Fail() {
    ok_ = false;
    return false;
  }

  void SkipDigits() {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }

  bool ReadInteger(const char* start, double& out) {
    if (*start == '-') {
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(start, p_, v);
      if (ec != std::errc() || ptr != p_) return false;
      out = static_cast<double>(v);
      return true;
    }
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(start, p_, v);
    if (ec != std::errc() || ptr != p_) return false;
    out = static_cast<double>(v);
    return true;
  }

  bool Literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (static_cast<size_t>(end_ - p_) >= word.size() &&
          std::string_view(p_, word.size()) == word) {
        p_ += word.size();
        return true;
      }
    }
    return Fail();
  }

  bool SkipObject(int depth) {
    size_t count = 0;
    return Object(depth, count, [this](std::string_view, int d) { return Skip(d); });
  }

  bool SkipArray(int depth) {
    if (depth > kMaxDepth || !Eat('[')) return Fail();
    if (Peek() == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!Skip(depth)) return false;
      if (Peek() == ',') {
        ++p_;
        continue;
      }
      return Eat(']');
    }
  }

  // Only the simple escapes reach here (String checked them).
  static void Unescape(std::string_view& s, std::string& scratch) {
    scratch.clear();
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '\\' && i + 1 < s.size()) {
        switch (s[++i]) {
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          default:
            c = s[i];
        }
      }
      scratch += c;
    }
    s = scratch;
  }

  const char* p_;
  const char* const end_;
  bool ok_ = true;
};

// The points found so far; a member named twice counts as its last naming,
// as in the full decoding.
class Found {
 public:
  explicit Found(size_t rows) { entries_.reserve(rows); }
  void Set(const MetricDesc* desc, std::optional<double> v) {
    for (auto& e : entries_) {
      if (e.desc == desc) {
        e.value = v;
        return;
      }
    }
    entries_.push_back({desc, v});
  }
  void Clear() { entries_.clear(); }
  // The points, or none when a catalogued member had the wrong shape.
  std::optional<std::vector<ScannedPoint>> Points() const {
    std::vector<ScannedPoint> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) {
      if (!e.value) return std::nullopt;
      out.push_back({e.desc, *e.value});
    }
    return out;
  }

 private:
  struct Entry {
    const MetricDesc* desc;
    std::optional<double> value;  // none: the full decoding would warn
  };
  std::vector<Entry> entries_;
};

// A wildcard member: an MBean's attributes, of which the row's one is taken.
// A missing, non-number or negative attribute leaves the value empty.
bool ReadAttributes(Scanner& s, int depth, const MetricDesc& desc, std::optional<double>& out) {
  out.reset();
  size_t count = 0;
  bool ok = s.Object(depth + 1, count, [&](std::string_view key, int d) {
    if (key != desc.attr_name) return s.Skip(d);
    if (s.Next() != Kind::kNumber) {
      out.reset();
      return s.Skip(d);
    }
    double v = 0;
    if (!s.Number(v)) return false;
    out = v;
    return true;
  });
  if (ok && out && *out < 0) out.reset();
  return ok;
}

bool ReadValue(Scanner& s, int depth, bool wildcard, const SelectorRows& rows, Found& found,
               size_t& count) {
  found.Clear();
  return s.Object(depth + 1, count, [&](std::string_view key, int d) {
    auto row = rows.find(key);
    if (row == rows.end()) return s.Skip(d);
    std::optional<double> v;
    if (wildcard) {
      if (s.Next() != Kind::kObject) {
        found.Set(&row->second, std::nullopt);
        return s.Skip(d);
      }
      if (!ReadAttributes(s, d, row->second, v)) return false;
    } else if (s.Next() == Kind::kNumber) {
      double n = 0;
      if (!s.Number(n)) return false;
      v = n;
    } else {
      if (!s.Skip(d)) return false;
    }
    found.Set(&row->second, v);
    return true;
  });
}

}  // namespace

RZA_STEADY std::optional<std::vector<ScannedPoint>> ScanAnswer(std::string_view body, bool wildcard,
                                                               const SelectorRows& rows) {
  Scanner s(body);
  Found found(rows.size());
  std::optional<double> status;
  bool request_ok = false;
  bool value_ok = false;
  size_t top = 0;
  bool ok = s.Object(0, top, [&](std::string_view key, int depth) {
    if (key == "status") {
      double v = 0;
      if (s.Next() != Kind::kNumber || !s.Number(v)) return false;
      status = v;
      return true;
    }
    if (key == "request") {
      size_t n = 0;
      if (s.Next() != Kind::kObject) return false;
      request_ok =
          s.Object(depth + 1, n, [&](std::string_view, int d) { return s.Skip(d); }) && n > 0;
      return request_ok;
    }
    if (key == "value") {
      size_t n = 0;
      if (s.Next() != Kind::kObject) return false;
      value_ok = ReadValue(s, depth, wildcard, rows, found, n) && n > 0;
      return value_ok;
    }
    return s.Skip(depth);
  });
  // What follows the answer's object is not read, as in the full decoding.
  if (!ok || !s.ok() || status != 200.0 || !request_ok || !value_ok) return std::nullopt;
  return found.Points();
}

}  // namespace rza::agents::metricagent
