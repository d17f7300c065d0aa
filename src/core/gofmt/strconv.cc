/*
 * Reproduces Go's strconv parsers with their values and error texts. ParseInt and ParseUint share
 * ParseUnsigned, which handles base prefixes, digit values, overflow and the underscore rule;
 * ParseInt adds the sign and the signed range on top. ParseFloat first tries inf/nan words, then
 * checks Go float syntax with ScanFloat, then strips underscores and lets strtod or strtof
 * convert. Every error message quotes the whole input through NumError.
 */
#include "core/gofmt/strconv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/gofmt/gofmt.h"

namespace rza::core::gofmt {

namespace {
constexpr char kSyntax[] = "invalid syntax";
constexpr char kRange[] = "value out of range";

// strconv.NumError's text.
errors::Error NumError(std::string_view fn, std::string_view num, std::string_view what) {
  return errors::New("strconv." + std::string(fn) + ": parsing " + Quote(num) + ": " +
                     std::string(what));
}

// Sets bit 0x20, which maps ASCII capitals to lowercase and leaves digits unchanged; callers
// compare the result only against lowercase letters.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores must sit between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // saw holds the last class seen: '^' at start, '0' after a digit or base prefix, '_' after an
  // underscore, '!' after anything else. So "0x_1f" passes, while "1__2", "_1" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i]) || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// ParseUint's work, naming `fn` in its errors and reporting a range error apart.
errors::Result<uint64_t> ParseUnsigned(std::string_view fn, std::string_view s0, std::string_view s,
                                       int base, int bit_size, bool& range) {
  range = false;
  if (s.empty()) return {0, NumError(fn, s0, kSyntax)};
  bool base0 = base == 0;
  if (base == 0) {
    base = 10;
    // A prefix needs at least one character after it. So a bare "0x" is read as octal "x" and
    // fails as syntax, and "0" is octal with nothing left, giving 0.
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return {0, NumError(fn, s0, "invalid base " + std::to_string(base))};
  }
  if (bit_size == 0) {
    bit_size = 64;
  } else if (bit_size < 0 || bit_size > 64) {
    return {0, NumError(fn, s0, "invalid bit size " + std::to_string(bit_size))};
  }
  const uint64_t max_u64 = std::numeric_limits<uint64_t>::max();
  // Once n reaches cutoff, multiplying by base would overflow 64 bits. In base 10 the cutoff is
  // 1844674407370955162.
  const uint64_t cutoff = max_u64 / static_cast<uint64_t>(base) + 1;
  // With bit_size 32, max_val is 2^32-1, the value returned alongside a range error.
  const uint64_t max_val = bit_size == 64 ? max_u64 : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    // Underscores are accepted only with base 0; otherwise '_' falls through to the syntax error.
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return {0, NumError(fn, s0, kSyntax)};
    }
    if (d >= base) return {0, NumError(fn, s0, kSyntax)};
    if (n >= cutoff) {
      range = true;
      return {max_val, NumError(fn, s0, kRange)};
    }
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    // n1 < n catches the addition wrapping around.
    if (n1 < n || n1 > max_val) {
      range = true;
      return {max_val, NumError(fn, s0, kRange)};
    }
    n = n1;
  }
  // Checks the full text, sign included; UnderscoreOK strips the sign itself.
  if (underscores && !UnderscoreOK(s0)) return {0, NumError(fn, s0, kSyntax)};
  return {n, {}};
}

// Length of the longest common prefix of s and the lower-case word, ignoring case.
size_t CommonPrefixIgnoreCase(std::string_view s, std::string_view word) {
  size_t n = 0;
  while (n < s.size() && n < word.size() && Lower(s[n]) == word[n]) ++n;
  return n;
}

// "inf", "infinity" (optionally signed) and "nan"; returns the length used, 0 for none.
size_t Special(std::string_view s, double& f) {
  if (s.empty()) return 0;
  double sign = 1;
  size_t nsign = 0;
  char c = s[0];
  if (c == '+' || c == '-') {
    if (c == '-') sign = -1;
    nsign = 1;
    s.remove_prefix(1);
    // After a sign only an infinity is accepted, so "+nan" matches nothing.
    c = 'i';
  }
  if (c == 'i' || c == 'I') {
    size_t n = CommonPrefixIgnoreCase(s, "infinity");
    // Partial words count as "inf". "Infin" gives 3, and ParseFloat then rejects the unread rest.
    if (n > 3 && n < 8) n = 3;
    if (n == 3 || n == 8) {
      f = sign * std::numeric_limits<double>::infinity();
      return nsign + n;
    }
  } else if ((c == 'n' || c == 'N') && CommonPrefixIgnoreCase(s, "nan") == 3) {
    f = std::numeric_limits<double>::quiet_NaN();
    return 3;
  }
  return 0;
}

// The syntax of a Go floating-point number at the start of s; returns the
// length of the well-formed prefix, or 0 when there is none.
size_t ScanFloat(std::string_view s) {
  size_t i = 0;
  bool underscores = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // A hex prefix needs a character after "0x".
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool sawdot = false, sawdigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawdot) break;
      sawdot = true;
    } else if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      sawdigits = true;
    } else {
      break;
    }
  }
  if (!sawdigits) return 0;
  const char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && Lower(s[i]) == exp_char) {
    ++i;
    if (i >= s.size()) return 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || !IsDigit(s[i])) return 0;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return 0;
  }
  if (underscores && !UnderscoreOK(s.substr(0, i))) return 0;
  return i;
}
}  // namespace

errors::Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  bool range;
  return ParseUnsigned("ParseUint", s, s, base, bit_size, range);
}

errors::Result<int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  constexpr char kFn[] = "ParseInt";
  if (s.empty()) return {0, NumError(kFn, s, kSyntax)};
  std::string_view digits = s;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    digits.remove_prefix(1);
  }
  bool range;
  auto [un, err] = ParseUnsigned(kFn, s, digits, base, bit_size, range);
  // A range error is not returned as is. un then holds the unsigned maximum, and the signed checks
  // below replace it with the signed limit.
  if (err && !range) return {0, err};
  if (bit_size == 0) bit_size = 64;
  // bit_size is 1..64 here, since any other value already failed in ParseUnsigned. For 8, cutoff
  // is 128: "128" yields 127 with a range error, "-128" yields -128, and "-129" yields -128 with a
  // range error.
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && un >= cutoff) return {static_cast<int64_t>(cutoff - 1), NumError(kFn, s, kRange)};
  if (neg && un > cutoff) return {static_cast<int64_t>(-cutoff), NumError(kFn, s, kRange)};
  // Negating in unsigned arithmetic lets un 2^63 with a minus sign come out as the int64 minimum.
  return {neg ? static_cast<int64_t>(-un) : static_cast<int64_t>(un), {}};
}

errors::Result<double> ParseFloat(std::string_view s, int bit_size) {
  constexpr char kFn[] = "ParseFloat";
  double special;
  if (size_t n = Special(s, special); n > 0) {
    // A special word must be the whole text, so "infx" is a syntax error.
    if (n != s.size()) return {0, NumError(kFn, s, kSyntax)};
    return {special, {}};
  }
  size_t n = ScanFloat(s);
  if (n == 0 || n != s.size()) return {0, NumError(kFn, s, kSyntax)};
  // The text is well-formed; the C library rounds it correctly once the
  // digit separators are gone (the program runs in the "C" locale).
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (c != '_') clean += c;
  }
  double v;
  if (bit_size == 32) {
    v = static_cast<double>(std::strtof(clean.c_str(), nullptr));
  } else {
    v = std::strtod(clean.c_str(), nullptr);
  }
  // Infinite words were handled above, so an infinity here comes from overflow: the infinity is
  // returned together with a range error.
  if (std::isinf(v)) return {v, NumError(kFn, s, kRange)};
  return {v, {}};
}

errors::Result<bool> ParseBool(std::string_view s) {
  // Only these exact spellings are accepted; "yes" or "tRUE" is a syntax error with the value
  // false.
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    return {true, {}};
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return {false, {}};
  }
  return {false, NumError("ParseBool", s, kSyntax)};
}

}  // namespace rza::core::gofmt
