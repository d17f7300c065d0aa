#include <cstdint>
#include <string>
#include <string_view>

#include "core/gofmt/gofmt.h"

namespace rza::core::gofmt {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 rune at s[i]; returns its length, or 0 when invalid.
int DecodeRune(std::string_view s, size_t i, uint32_t& r) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    r = c;
    return 1;
  }
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && left >= 2 && cont(i + 1)) {
    r = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && left >= 3 && cont(i + 1) && cont(i + 2)) {
    r = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && left >= 4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    r = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) |
        (b(i + 3) & 0x3Fu);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Go's unicode.IsPrint for non-ASCII runes, approximated: format and
// control characters, separators other than the space, private use areas
// and non-characters are escaped; every other valid rune prints as itself.
bool IsPrintNonAscii(uint32_t r) {
  // 0x80..0x9F are C1 controls and are escaped.
  if (r < 0xA0) return false;
  if (r == 0xA0 || r == 0xAD) return false;
  if (r == 0x061C || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Catches U+FFFE and U+FFFF and the last two code points of every plane.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  // Planes 15 and 16 are private use.
  if (r >= 0xF0000) return false;
  return true;
}
}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    int n = DecodeRune(s, i, r);
    if (n == 0) {
      // Only this one byte is consumed. For "\xFFa", the output is \xff followed by a.
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    i += static_cast<size_t>(n);
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (r >= 0x20 && r < 0x7F) {
      out += static_cast<char>(r);
      continue;
    }
    if (r >= 0x80 && IsPrintNonAscii(r)) {
      // i has already moved past the rune, so i-n is its first byte; the rune's original encoding
      // is copied unchanged.
      out.append(s.substr(i - static_cast<size_t>(n), static_cast<size_t>(n)));
      continue;
    }
    switch (r) {
      // continue inside the switch moves on to the next rune of the loop, not out of the switch.
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      out += kHex[r >> 4];
      out += kHex[r & 0xF];
    } else if (r < 0x10000) {
      out += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) out += kHex[(r >> sh) & 0xF];
    } else {
      out += "\\U";
      for (int sh = 28; sh >= 0; sh -= 4) out += kHex[(r >> sh) & 0xF];
    }
  }
  out += '"';
  return out;
}

}  // namespace rza::core::gofmt
