#pragma once
// Byte scanners of the digester. Each looks at a slice that starts at the
// current position and returns how many bytes a construct spans (0 when it
// is not there). Only the tag normalisers write, and only inside the slice.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/digest/slice.h"

namespace rza::core::digest {

inline bool IsBlank(unsigned char b) { return b <= 0x20; }
inline bool IsLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
inline bool IsDigit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool IsWord(unsigned char b) { return IsLetter(b) || IsDigit(b) || b == '_'; }
inline bool IsHexLetter(unsigned char b) {
  return (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
inline bool IsHex(unsigned char b) { return IsDigit(b) || IsHexLetter(b); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Equal ignoring ASCII case.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (Lower(a[k]) != Lower(b[k])) return false;
  }
  return true;
}

// Leading blanks / non-blanks / letters and digits / word bytes / hex digits.
std::int64_t SkipWhitespace(const Slice& s);
std::int64_t SkipNonwhitespace(const Slice& s);
std::int64_t SkipAlphanumeric(const Slice& s);
std::int64_t SkipWord(const Slice& s);
std::int64_t SkipHexLiteral(const Slice& s);
// Trailing bytes that are hex digits or "?".
std::int64_t SkipHexLiteralSuffix(const Slice& s);

// The quoted literal at s[0] (the opening quote q): a backslash escapes a
// quote, and a doubled quote or an adjacent literal (blanks between, opened
// by q or by q2 when q2 is not 0) continues it. Unterminated: the whole slice.
std::int64_t SkipStringliteral(const Slice& s, char q, char q2);
// The CQL reading of a quoted token: only a doubled quote continues it.
std::int64_t SkipCqlQuoted(const Slice& s, char q);
// A CQL $$...$$ literal at s[0]; none when it is not closed.
std::optional<std::int64_t> SkipCqlDollar(const Slice& s);

// The numeric literal at s[0]; prevByte is the last digest byte (-1: none).
std::int64_t SkipNumberLiteral(const Slice& s, int prevByte);

struct HexOrUuid {
  std::int64_t len;
  bool uuid;
};
HexOrUuid SkipHexOrUuidLiteral(const Slice& s);

// One or more hex letters immediately followed by a digit.
bool HexLookahead(const Slice& s);
// A word byte or one of = > < ` # " + - * / %.
bool IsValueTerminator(unsigned char b);

struct WordPlus {
  std::int64_t len;
  std::int64_t firstDigit;
  std::int64_t hexStart;
};
// Letters, digits, "_", ":" and "="; lower-cases and turns ":" and "=" into
// "_" in place.
WordPlus SkipWordPlus(Slice s);

// Normalises a tag name or value in place; returns the length of the result
// (a prefix of s), or none.
std::optional<std::int64_t> DigestValue(Slice s, bool collapse);

}  // namespace rza::core::digest
