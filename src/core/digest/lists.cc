// Parentheses and brackets: list collapsing, subqueries in IN lists, the
// INSERT early end and parenthesis depth.

#include <array>
#include <string_view>

#include "core/digest/comment.h"
#include "core/digest/pass.h"
#include "core/digest/scan.h"

namespace rza::core::digest {

namespace {
// The bytes that a value list treats on their own: quotes, "$", the starts
// of comments, parentheses and the comma.
constexpr std::array<bool, 256> MakeValueListBytes() {
  std::array<bool, 256> m{};
  for (unsigned char b : std::string_view("\"'$-/#(),")) m[b] = true;
  return m;
}
constexpr std::array<bool, 256> kValueListBytes = MakeValueListBytes();
}  // namespace

bool Pass::Matches(const re2::RE2* re) const {
  return re != nullptr && re2::RE2::PartialMatch(q_.View(0, j_), *re);
}

bool Pass::MatchesInput(const re2::RE2* re) const {
  return re != nullptr && re2::RE2::PartialMatch(q_.View(0, qDlen_), *re);
}

void Pass::OpenParen(std::int64_t p) {
  if (InsertEarlyEnd(p)) return;
  // The word of every list opener ends in one of these bytes, just before
  // the "(" or before a blank and the "(": most parentheses need no further
  // comparison.
  const char before = p > 0 && q_.At(p - 1) == ' ' ? (p > 1 ? q_.At(p - 2) : '\0')
                      : p > 0                      ? q_.At(p - 1)
                                                   : '\0';
  if (before == 'n' && (EndsWithOpener("in(", 2, true) || EndsWithOpener("in (", 2, true))) {
    return InList();
  }
  if ((before == 'e' || before == 's' || before == 'd') &&
      (EndsWithOpener("value(", 1, true) || EndsWithOpener("values(", 1, true) ||
       EndsWithOpener("value (", 1, true) || EndsWithOpener("values (", 1, true) ||
       EndsWithOpener("field(", 1, false) || EndsWithOpener("field (", 1, false))) {
    return ValueList();
  }
  ++parenLevel_;
  groups_.AddOpen(j_);
  SkipBlanks(q_.size());
}

bool Pass::InsertEarlyEnd(std::int64_t p) {
  if (columnsInsPos_ < 0) return false;
  if (!(stripInsertColumns_ || (stripInsertRegexp_ && MatchesInput(stripInsertRe_)))) return false;
  if (p + 5 <= qDlen_) {
    q_.Write(p + 1, "...)");
    j_ = p + 5;
  } else {
    j_ = p + 1;
  }
  // The loop ends here; the pass returns without the finishing steps.
  earlyReturn_ = true;
  stop_ = true;
  return true;
}

void Pass::CloseParen() {
  hitParen_ = true;
  if (stopAtClosingParen_ && parenLevel_ == 0) {
    --j_;
    stop_ = true;
    return;
  }
  --parenLevel_;
}

void Pass::ListComment(std::int64_t at) {
  CommentScan c = SkipDashStarComment(q_.From(at), *ctx_.tags, separator_, split_, eff_,
                                      *ctx_.comments, settings_);
  i_ = at + c.consumed;
}

// The length of the digits at p when they form a whole number by
// themselves (no fraction, exponent, hex prefix or word byte behind them),
// else 0: the common list item, taken without the general number scanner,
// which gives the same length for it.
std::int64_t Pass::PlainInteger(std::int64_t p) const {
  const std::int64_t size = q_.size();
  if (!IsDigit(q_.U(p))) return 0;
  const std::int64_t e = p + 1 + SkipDigitLiteral(q_.Sub(p + 1, size));
  if (e < size && (IsWord(q_.U(e)) || q_.At(e) == '.')) return 0;
  return e - p;
}

void Pass::InList() {
  groups_.AddOpen(j_);
  bool empty = true;
  while (i_ < qDlen_) {
    std::int64_t sw = i_;
    while (sw < qDlen_ && IsBlank(q_.U(sw))) ++sw;
    if (sw >= qDlen_) {
      i_ = sw;
      break;
    }
    const char c = q_.At(sw);
    if (c == '/' && sw + 1 < qDlen_ && q_.At(sw + 1) == '*') {
      ListComment(sw);
      continue;
    }
    if (IsLetter(static_cast<unsigned char>(c))) {
      std::int64_t e = sw;
      while (e < qDlen_ && IsWord(q_.U(e))) ++e;
      const std::string_view run = q_.View(sw, e);
      if (e < qDlen_ && empty && EqualFold(run, "select")) {
        InListSubquery(sw);
        if (abort_) return;
        break;
      }
      if (EqualFold(run, "null")) {
        empty = false;
      } else {
        q_.Move(j_, sw, e - sw);
        j_ += e - sw;
      }
      i_ = e;
      continue;
    }
    if (c == '?' || c == ',') {  // neither starts a number
      i_ = sw + 1;
      empty = false;
      continue;
    }
    if (const std::int64_t n = PlainInteger(sw); n > 0) {
      i_ = sw + n;
      empty = false;
      continue;
    }
    const std::int64_t n = SkipNumberLiteral(q_.From(sw), j_ > 0 ? q_.U(j_ - 1) : -1);
    if (n > 0) {
      i_ = sw + n;
      empty = false;
      continue;
    }
    if (c == '\'') {
      i_ = sw + SingleQuoted(sw, singleQuoteSecondary_);
      empty = false;
      continue;
    }
    if (c == '"' && !ansiQuotes_) {
      i_ = sw + DoubleQuoted(sw);
      empty = false;
      continue;
    }
    if (pgsql_ && c == '$' && sw < qDlen_ - 1 && IsDigit(q_.U(sw + 1))) {
      std::int64_t e = sw + 1;
      while (e < qDlen_ && IsDigit(q_.U(e))) ++e;
      i_ = e;
      empty = false;
      continue;
    }
    if (pgsql_ && c == '(' && sw < qDlen_ - 3) {
      std::int64_t r = sw + 1;
      while (r < qDlen_ && IsBlank(q_.U(r))) ++r;
      if (r + 1 < qDlen_ && q_.At(r) == '$' && IsDigit(q_.U(r + 1))) {
        ++r;
        while (r < qDlen_ && IsDigit(q_.U(r))) ++r;
        while (r < qDlen_ && IsBlank(q_.U(r))) ++r;
      }
      if (r == qDlen_) {
        i_ = r;
        empty = false;
        continue;
      }
      if (q_.At(r) == ')') {
        i_ = r + 1;
        empty = false;
        continue;
      }
    }
    i_ = sw;
    break;
  }
  if (!empty && j_ < qDlen_) Put('?');
  if (i_ < qDlen_ && q_.At(i_) == ')') {
    Put(')');
    ++i_;
    hitParen_ = true;
  }
}

void Pass::InListSubquery(std::int64_t at) {
  if (depth_ + 1 > kMaxSubqueryDepth) {
    i_ = at;
    Abort();
    return;
  }
  PassResult sub = Subquery(at);
  const std::int64_t len = sub.len;
  if (j_ + len <= qDlen_) {
    q_.Move(j_, at, len);
    j_ += len;
    if (j_ < qDlen_) Put(')');
  }
  i_ = at + sub.consumed + 1;
  if (sub.abort) Abort();
}

// A line comment inside a value list is skipped like one in the main loop,
// so that a "/*" within it is never taken for the start of comment text
// (which would carry the values after it into the collected comments). At
// level 0 "--" and "#" already end the list and reach the main loop; "//"
// does not, as a lone "/" is passed over.
bool Pass::ValueListLineComment(std::int64_t level) {
  const std::int64_t size = q_.size();
  const char c = q_.At(i_);
  const char d = i_ + 1 < size ? q_.At(i_ + 1) : '\0';
  std::int64_t body;
  if ((c == '-' && d == '-' && level > 0 && i_ + 2 < size && IsBlank(q_.U(i_ + 2))) ||
      (c == '/' && d == '/' && divoz_)) {
    body = i_ + 2;
  } else if (c == '#' && mysql_ && level > 0) {
    body = i_ + 1;
  } else {
    return false;
  }
  while (body < qDlen_ && q_.At(body) != '\n') ++body;
  i_ = body;
  return true;
}

void Pass::ValueList() {
  groups_.AddOpen(j_);
  std::int64_t level = 1;
  bool empty = true, ateAcomma = false;
  while (i_ < qDlen_) {
    const char c = q_.At(i_);
    if (c == '"' && !ansiQuotes_) {
      i_ += DoubleQuoted(i_);
      empty = false;
    } else if (c == '\'') {
      i_ += SingleQuoted(i_, singleQuoteSecondary_);
      empty = false;
    } else if (cqlQuotes_ && c == '$' && i_ + 1 < q_.size() && q_.At(i_ + 1) == '$') {
      auto len = SkipCqlDollar(q_.From(i_));
      i_ = len ? i_ + *len : q_.size();
      empty = false;
    } else if ((c == '-' || c == '/' || c == '#') && ValueListLineComment(level)) {
      continue;
    } else if (c == '(') {
      ++level;
      ++i_;
    } else if (c == ')') {
      if (level == 0) break;
      --level;
      ++i_;
    } else if (c == '/') {
      if (i_ + 2 < qDlen_ && q_.At(i_ + 1) == '*') {
        ListComment(i_);
      } else {
        ++i_;
      }
    } else if (c == ',') {
      ateAcomma = level == 0;
      ++i_;
    } else if (level > 0) {
      if (!IsBlank(static_cast<unsigned char>(c))) empty = false;
      // The bytes up to the next one that the cases above may take only
      // tell whether the list is empty.
      const char* const p = q_.data();
      std::int64_t k = i_ + 1;
      while (k < qDlen_ && !kValueListBytes[static_cast<unsigned char>(p[k])]) {
        if (!IsBlank(static_cast<unsigned char>(p[k]))) empty = false;
        ++k;
      }
      i_ = k;
    } else if (IsValueTerminator(static_cast<unsigned char>(c)) ||
               (c == '!' && i_ + 1 < q_.size() && q_.At(i_ + 1) == '=')) {
      break;
    } else {
      ++i_;
    }
  }
  if (j_ < qDlen_) {
    if (!empty) Put('?');
    if (j_ < qDlen_) {
      Put(')');
      hitParen_ = true;
      if (ateAcomma && i_ < qDlen_) Put(',');
    }
  }
  if (i_ < qDlen_ && i_ > 0 && IsBlank(q_.U(i_ - 1))) Put(' ');
}

void Pass::Bracket(std::int64_t p) {
  (void)p;
  if (!(EndsWithOpener("array[", 2, true) || EndsWithOpener("array [", 2, true))) return;
  std::int64_t depth = 1;
  bool empty = true;
  std::int64_t k = i_;
  for (; k < qDlen_; ++k) {
    const char c = q_.At(k);
    if (IsDigit(static_cast<unsigned char>(c))) {
      empty = false;
    } else if (c == '[') {
      ++depth;
      empty = false;
    } else if (c == ']' && --depth == 0) {
      break;
    }
  }
  if (!empty) Put('?');
  if (k < qDlen_ && q_.At(k) == ']') {
    i_ = k + 1;
    Put(']');
  } else {
    i_ = k;
  }
}

}  // namespace rza::core::digest
