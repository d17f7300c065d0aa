/*
 * Implements the header's scanners. The plain prefix scanners share one predicate loop, while the
 * literal scanners walk quotes, escapes and number syntax byte by byte. Every read goes through At
 * or U, so a slip past either end becomes a fault. SkipWordPlus takes its slice by value, yet its
 * writes reach the caller's bytes, and DigestValue relies on that to normalise in place.
 */
#include "core/digest/scan.h"

namespace rza::core::digest {

namespace {
template <class Pred>
std::int64_t Leading(const Slice& s, Pred p) {
  std::int64_t i = 0;
  while (i < s.size() && p(s.U(i))) ++i;
  return i;
}
}  // namespace

std::int64_t SkipWhitespace(const Slice& s) { return Leading(s, IsBlank); }
std::int64_t SkipNonwhitespace(const Slice& s) {
  return Leading(s, [](unsigned char b) { return !IsBlank(b); });
}
std::int64_t SkipAlphanumeric(const Slice& s) {
  return Leading(s, [](unsigned char b) { return IsLetter(b) || IsDigit(b); });
}
std::int64_t SkipWord(const Slice& s) { return Leading(s, IsWord); }
std::int64_t SkipHexLiteral(const Slice& s) { return Leading(s, IsHex); }

std::int64_t SkipHexLiteralSuffix(const Slice& s) {
  std::int64_t k = s.size();
  while (k > 0 && (IsHex(s.U(k - 1)) || s.At(k - 1) == '?')) --k;
  return s.size() - k;
}

// Byte 0, the opening quote, is not tested. Trace for 'a' 'b' x: the quote at 2 has a blank and
// another quote behind it, so scanning resumes at 5; the quote at 6 is followed by x after the
// blank, and 7 is returned, leaving that blank outside.
std::int64_t SkipStringliteral(const Slice& s, char q, char q2) {
  const std::int64_t n = s.size();
  const std::int64_t last = n - 1;
  std::int64_t i = 1;
  while (true) {
    if (i >= last) return n;
    while (i < n && s.At(i) != q) ++i;
    if (i >= n) return n;
    if (s.At(i - 1) == '\\') {
      std::int64_t run = 0;
      for (std::int64_t k = i - 1; k >= 0 && s.At(k) == '\\'; --k) ++run;
      // An odd run of backslashes escapes the quote; an even run escapes itself, so the quote
      // closes.
      if (run % 2 == 1) {
        i += 1;
        continue;
      }
    }
    std::int64_t k = 0;
    while (i + 1 + k < n && IsBlank(s.U(i + 1 + k))) ++k;
    if (i + k >= last) return i + 1;
    char next = s.At(i + k + 1);
    if (next == q || (q2 != 0 && next == q2)) {
      i = i + k + 2;
      continue;
    }
    return i + 1;
  }
}

// Trace for 'it''s': the doubled quote jumps i from 3 to 5 and the quote at 6 closes it, giving 7;
// a backslash has no effect here.
std::int64_t SkipCqlQuoted(const Slice& s, char q) {
  const std::int64_t n = s.size();
  std::int64_t i = 1;
  while (i < n) {
    if (s.At(i) != q) {
      ++i;
      continue;
    }
    if (i + 1 < n && s.At(i + 1) == q) {
      i += 2;
      continue;
    }
    return i + 1;
  }
  return n;
}

std::optional<std::int64_t> SkipCqlDollar(const Slice& s) {
  const std::int64_t n = s.size();
  for (std::int64_t i = 2; i + 1 < n; ++i) {
    if (s.At(i) == '$' && s.At(i + 1) == '$') return i + 2;
  }
  return std::nullopt;
}

std::int64_t SkipNumberLiteral(const Slice& s, int prevByte) {
  const std::int64_t n = s.size();
  if (n == 0) return 0;
  std::int64_t i = (s.At(0) == '-' || s.At(0) == '+') ? 1 : 0;
  if (i + 1 < n && s.At(i) == '0' && (s.At(i + 1) == 'x' || s.At(i + 1) == 'b')) {
    i += 2;
    while (i < n && IsHex(s.U(i))) ++i;
    if (i < n && IsWord(s.U(i))) return 0;
    return i;
  }
  std::int64_t start = i;
  while (i < n && IsDigit(s.U(i))) ++i;
  bool sawDigit = i > start;
  if (i < n && s.At(i) == '.') {
    // A fraction with no sign or digits before it, such as .5 right after t or "?", is not taken
    // as a number.
    if (i == 0 && prevByte >= 0 &&
        (prevByte == '?' || IsWord(static_cast<unsigned char>(prevByte))))
      return 0;
    ++i;
    std::int64_t frac = i;
    while (i < n && IsDigit(s.U(i))) ++i;
    sawDigit = sawDigit || i > frac;
  }
  if (!sawDigit) return 0;
  if (i >= n) return i;
  if (s.At(i) == 'e' || s.At(i) == 'E') {
    ++i;
    if (i < n && (s.At(i) == '-' || s.At(i) == '+')) ++i;
    while (i < n && IsDigit(s.U(i))) ++i;
    if (i < n && IsWord(s.U(i))) return 0;
    return i;
  }
  // A word byte right after the literal rejects it: 12abc gives 0, while -3.5e+2, stops at the
  // comma and gives 7.
  if (IsWord(s.U(i))) return 0;
  return i;
}

HexOrUuid SkipHexOrUuidLiteral(const Slice& s) {
  std::int64_t h = SkipHexLiteral(s);
  // A UUID needs exactly eight leading hex digits and 36 bytes; any failed check returns the plain
  // hex length instead.
  if (h != 8 || s.size() < 36) return {h, false};
  for (std::int64_t dash : {8, 13, 18, 23}) {
    if (s.At(dash) != '-') return {h, false};
  }
  const std::int64_t starts[] = {9, 14, 19, 24};
  const std::int64_t lens[] = {4, 4, 4, 12};
  for (int k = 0; k < 4; ++k) {
    if (SkipHexLiteral(s.From(starts[k])) != lens[k]) return {h, false};
  }
  return {36, true};
}

bool HexLookahead(const Slice& s) {
  std::int64_t i = 0;
  while (i < s.size() && IsHexLetter(s.U(i))) ++i;
  return i > 0 && i < s.size() && IsDigit(s.U(i));
}

bool IsValueTerminator(unsigned char b) {
  if (IsWord(b)) return true;
  switch (b) {
    case '=':
    case '>':
    case '<':
    case '`':
    case '#':
    case '"':
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

WordPlus SkipWordPlus(Slice s) {
  // hexStart begins the current run of digits and a to f letters, and g to z resets it; "_", ":"
  // and "=" neither start nor break that run. user_3fa9 gives len 9, firstDigit 5 and hexStart 5.
  WordPlus r{0, -1, -1};
  std::int64_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s.At(i);
    if (c == ':' || c == '=') {
      s.Set(i, '_');
      continue;
    }
    if (c == '_') continue;
    if (c >= 'A' && c <= 'Z') {
      c = Lower(c);
      s.Set(i, c);
    }
    auto b = static_cast<unsigned char>(c);
    if (IsDigit(b)) {
      if (r.firstDigit < 0) r.firstDigit = i;
      if (r.hexStart < 0) r.hexStart = i;
    } else if (b >= 'a' && b <= 'f') {
      if (r.hexStart < 0) r.hexStart = i;
    } else if (b >= 'g' && b <= 'z') {
      r.hexStart = -1;
    } else {
      break;
    }
  }
  r.len = i;
  return r;
}

std::optional<std::int64_t> DigestValue(Slice s, bool collapse) {
  if (!collapse) {
    // Compacts in place with w never ahead of i; each run of other bytes becomes one "_" except at
    // the start, so Foo Bar! gives foo_bar_ with length 8.
    std::int64_t w = 0;
    for (std::int64_t i = 0; i < s.size(); ++i) {
      auto b = s.U(i);
      if ((b >= 'a' && b <= 'z') || IsDigit(b) || b == '_') {
        s.Set(w++, static_cast<char>(b));
      } else if (b >= 'A' && b <= 'Z') {
        s.Set(w++, Lower(static_cast<char>(b)));
      } else if (w > 0 && s.At(w - 1) != '_') {
        s.Set(w++, '_');
      }
    }
    return w;
  }
  WordPlus wp = SkipWordPlus(s);
  if (wp.len == 0 || wp.firstDigit == 0 || (wp.hexStart == 0 && s.size() >= 4)) return std::nullopt;
  std::int64_t cut;
  // The cut falls before the first digit or an earlier hex run; without digits a hex tail is cut
  // only when at least four bytes long. cut is never 0, so cut - 1 is a valid position.
  if (wp.firstDigit >= 0) {
    cut = (wp.hexStart > 0 && wp.hexStart < wp.firstDigit) ? wp.hexStart : wp.firstDigit;
  } else {
    cut = (wp.hexStart > 0 && wp.len - wp.hexStart >= 4) ? wp.hexStart : wp.len;
  }
  // A "_" is added only when the kept part does not already end in one: tag42 becomes tag_ (4),
  // while user_3fa9 keeps user_ (5).
  if (cut == s.size() || s.At(cut - 1) == '_') return cut;
  s.Set(cut, '_');
  return cut + 1;
}

}  // namespace rza::core::digest
