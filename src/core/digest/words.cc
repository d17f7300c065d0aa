// Words: identifier prefixes, UUIDs, lower-casing and suffix collapsing,
// the literal keywords, and the cut of a word that crosses the limit.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/digest/pass.h"
#include "core/digest/scan.h"

namespace rza::core::digest {

namespace {
// What a byte is inside a word: its end, a digit, "_" (behind which hex
// letters may start a collapsed suffix), or a letter as it is written.
constexpr std::uint8_t kEndsWord = 0, kDigitByte = 1, kUnderscoreByte = 2;
constexpr std::array<std::uint8_t, 256> MakeWordBytes() {
  std::array<std::uint8_t, 256> m{};
  for (int b = '0'; b <= '9'; ++b) m[b] = kDigitByte;
  for (int b = 'a'; b <= 'z'; ++b) m[b] = static_cast<std::uint8_t>(b);
  for (int b = 'A'; b <= 'Z'; ++b) m[b] = static_cast<std::uint8_t>(b + 32);
  m['_'] = kUnderscoreByte;
  return m;
}
constexpr std::array<std::uint8_t, 256> kWordBytes = MakeWordBytes();

// What a word's last byte may call for: one bit per literal keyword ending
// ("l", "e", "n") and one bit set for every byte, for the passes that send
// every word through the keyword rules.
constexpr std::array<std::uint8_t, 256> MakeLastByteBits() {
  std::array<std::uint8_t, 256> m{};
  for (auto& bits : m) bits = kEveryWordEnd;
  m['l'] |= kNullEnd;
  m['e'] |= kDivozLiteralEnd;
  m['n'] |= kReplicationEnd;
  return m;
}
constexpr std::array<std::uint8_t, 256> kLastByteBits = MakeLastByteBits();
}  // namespace

bool Pass::IdentifierPrefix(std::int64_t end, bool quoted) {
  (void)quoted;
  for (const auto& p : settings_.collapsibleIdPrefix) {
    const auto len = static_cast<std::int64_t>(p.size());
    if (len == 0 || i_ + len >= end) continue;
    if (!EqualFold(q_.View(i_, i_ + len), p)) continue;
    PutText(p);
    i_ += len;
    const std::int64_t w = SkipWord(q_.Sub(i_, end));
    if (w > 0) {
      Put('?');
      i_ += w;
    }
    return true;
  }
  return false;
}

void Pass::WordRule() {
  const std::int64_t wordStartInput = i_;
  const std::int64_t s = j_;
  if (idPrefixes_ && IdentifierPrefix(qDlen_, false)) return;
  const std::int64_t size = q_.size();
  if (divoz_ && SkipHexOrUuidLiteral(q_.From(i_)).uuid) {
    Put('?');
    i_ += 36;
  }
  // The hot loop reads and writes the buffer directly: i < size is its
  // condition and j <= i holds on entry (checked), so every write lands at
  // or behind the byte just read.
  if (j_ > i_) OutOfRange(j_, i_);
  char* const p = q_.data();
  std::int64_t i = i_, j = j_;
  // Hex letters behind "_" may start a collapsed suffix: the byte before
  // the word is tested here, a "_" inside it where it is copied.
  bool hexRun = i > 0 && p[i - 1] == '_' && IsHexLetter(static_cast<unsigned char>(p[i])) &&
                HexLookahead(q_.Sub(i, size));
  while (true) {
    if (!hexRun) {
      // Letters, most bytes of a word: copied lower-cased, the writing
      // position a fixed distance behind the reading one.
      const std::int64_t behind = i - j;
      std::uint8_t m = kEndsWord;
      while (i < size && (m = kWordBytes[static_cast<unsigned char>(p[i])]) > kUnderscoreByte) {
        p[i - behind] = static_cast<char>(m);
        ++i;
      }
      j = i - behind;
      if (i >= size || m == kEndsWord) break;
      if (m == kUnderscoreByte) {
        p[j++] = '_';
        ++i;
        hexRun = i < size && IsHexLetter(static_cast<unsigned char>(p[i])) &&
                 HexLookahead(q_.Sub(i, size));
        continue;
      }
    }
    hexRun = false;
    i_ = i;
    j_ = j;
    Collapse(size);
    i = i_;
    j = j_;
  }
  i_ = i;
  j_ = j;
  // A word always leaves at least one byte (a letter, a digit, "_" or "?").
  const char last = q_.At(j - 1);
  // The literal keywords end in "l" ("null"); only Divoz has ones ending
  // in "e" ("true", "false") and only PostgreSQL one in "n" (a replication
  // command). A word that crosses the limit is cut back, and the keyword
  // rules concern only some words: no stopwords, no strip switch and not
  // six bytes long (the length of "select") leaves most words with none.
  if ((kLastByteBits[static_cast<unsigned char>(last)] & wordEnds_) != 0 || j > qDlen_ ||
      j - s == 6) {
    return WordEnd(s, wordStartInput);
  }
  firstWord_ = false;
  // The blank rule for the blanks behind the word, as the next loop step
  // would apply it: the word's last byte is no blank, so one is put.
  if (i < qDlen_ && IsBlank(static_cast<unsigned char>(p[i]))) {
    q_.Set(j, ' ');
    j_ = j + 1;
    ++i;
    while (i < size && IsBlank(static_cast<unsigned char>(p[i]))) ++i;
    i_ = i;
  }
}

void Pass::WordEnd(std::int64_t s, std::int64_t wordStartInput) {
  const char last = Last();
  if (last == 'l' || (divoz_ && last == 'e') || (pgsql_ && last == 'n')) {
    LiteralKeywords(wordStartInput);
  }
  if (j_ > qDlen_) {
    while (j_ > 1) {
      const char c = Last();
      if (!((c >= 'a' && c <= 'z') || c == '_' || c == '?')) break;
      --j_;
    }
  }
  if (wordRules_ || j_ - s == 6) {
    WordRules(s);
  } else {
    firstWord_ = false;
  }
  BlanksBehind();
}

void Pass::LiteralKeywords(std::int64_t wordStartInput) {
  // Every literal keyword ends in one of these bytes.
  if (j_ == 0 || (Last() != 'l' && Last() != 'e' && Last() != 'n')) return;
  auto ends = [&](const auto& t) { return EndsWith(t); };
  if ((j_ > 5 && (ends("=null") || ends("= null"))) || (divoz_ && (ends("true") || ends("null")))) {
    q_.Set(j_ - 4, '?');
    j_ -= 3;
    return;
  }
  if (j_ > 4 && divoz_ && ends("false")) {
    q_.Set(j_ - 5, '?');
    j_ -= 4;
    return;
  }
  // A replication command loses its argument (its position, not a slot).
  if (pgsql_ && j_ - wordStartInput == 17 && i_ < qDlen_ && ends("start_replication")) {
    std::int64_t k = i_ + SkipWhitespace(q_.From(i_));
    const std::int64_t run = SkipNonwhitespace(q_.From(k));
    if (run == 0 || EqualFold(q_.View(k, k + run), "slot")) return;
    const std::int64_t next = k + run;
    // " ?" never overtakes the reading position: a one-byte argument glued
    // to the word leaves room for "?" alone.
    if (j_ + 2 <= next) {
      PutText(" ?");
    } else {
      Put('?');
    }
    i_ = next;
  }
}

}  // namespace rza::core::digest
