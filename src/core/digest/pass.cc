/*
 * Digests one SQL text in place: SetUp reads the dialect and settings, cuts the input to the
 * maximum digest length plus 63 bytes of lookahead and decides the strip switches. Run then loops
 * over the input with a read position i_ and a write position j_ that never passes it. A
 * per-dialect byte-class table sends most bytes straight to the word or punctuation handlers and
 * the rest through the ordered rules in StepByRules. After each step that left a closing
 * parenthesis the groups are walked, and at the end Finish builds the result unless the INSERT
 * early end cut the pass short.
 */
#include "core/digest/pass.h"

#include <algorithm>
#include <array>

#include "core/digest/comment.h"
#include "core/digest/scan.h"

namespace rza::core::digest {

// ctx.settings must be set before construction, since it is dereferenced here; eff_ starts equal
// to flags and can only gain bits in SetUp.
Pass::Pass(Slice query, SqlDigestFlags flags, bool stopAtClosingParen, PassContext& ctx, int depth)
    : q_(query),
      flags_(flags),
      eff_(flags),
      stopAtClosingParen_(stopAtClosingParen),
      ctx_(ctx),
      settings_(*ctx.settings),
      depth_(depth) {}

void Pass::SetUp() {
  mysql_ = flags_.Has(kMysql);
  pgsql_ = flags_.Has(kPgsql);
  divoz_ = flags_.Has(kDivoz);
  ansiQuotes_ = flags_.Has(kAnsiQuotes);
  cqlQuotes_ = divoz_ && !mysql_;
  // The byte passed to SkipStringliteral as the secondary byte of single-quoted literals: '"' for
  // MySQL without ANSI quotes, 0 otherwise.
  singleQuoteSecondary_ = (mysql_ && !ansiQuotes_) ? '"' : 0;
  std::string_view delims = settings_.tagDelimiters;
  // A first tag parameter of exactly two bytes replaces the configured delimiters; any other
  // length is ignored.
  if (!ctx_.tagParams.empty() && ctx_.tagParams[0].size() == 2) delims = ctx_.tagParams[0];
  // The first delimiter byte is the separator and the second the split byte, each falling back to
  // a space: "=," gives '=' and ',', an empty string gives two spaces.
  separator_ = !delims.empty() ? delims[0] : ' ';
  split_ = delims.size() > 1 ? delims[1] : ' ';
  stopwords_ = !settings_.digestingStopwords.empty();
  idPrefixes_ = !settings_.collapsibleIdPrefix.empty();

  // Example: a 500-byte text with maxDigestLen 100 gives qDlen_ 100 and a 163-byte view, so
  // scanners can look past the cut; truncated_ is then true. An 80-byte text gives qDlen_ 80 and
  // truncated_ false. A negative maximum counts as 0.
  const std::int64_t n = q_.size();
  const std::int64_t maxLen = std::max<std::int64_t>(settings_.maxDigestLen, 0);
  qDlen_ = std::min(n, maxLen);
  q_ = q_.Sub(0, std::min(n, maxLen + 63));
  limit_ = qDlen_;
  truncated_ = qDlen_ < q_.size();
  // An empty text or a zero maximum skips everything else, and Run returns an empty result.
  if (qDlen_ == 0) return;

  // The first trigger found anywhere in the kept text ORs matchTriggerFlags into eff_ only; flags_
  // is left unchanged, so dialect and strip decisions never see these bits.
  if (!settings_.digestMatchTriggers.empty()) {
    std::string_view text = q_.View();
    for (const auto& trigger : settings_.digestMatchTriggers) {
      if (text.find(trigger) != std::string_view::npos) {
        eff_ = eff_ | settings_.matchTriggerFlags;
        break;
      }
    }
  }
  // Must follow the truncated_ assignment, because the on-truncate strip variants read it.
  DecideStripSwitches();
  wordRules_ = stopwords_ || anySwitch_;
  wordEnds_ =
      static_cast<std::uint8_t>(kNullEnd | (divoz_ ? kDivozLiteralEnd : 0) |
                                (pgsql_ ? kReplicationEnd : 0) | (wordRules_ ? kEveryWordEnd : 0));
  // Leading blanks are skipped only on the read side; j_ stays 0, so the digest starts at the
  // buffer's first byte.
  i_ = SkipWhitespace(q_);
}

void Pass::DecideStripSwitches() {
  // Most calls strip nothing: no strip bit and no expression set.
  constexpr std::uint32_t kStripBits = 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0xF000;
  // With no strip bit and no usable expression every switch keeps its false default.
  if ((flags_.bits & kStripBits) == 0 &&
      (!ctx_.useStripRegexps || !(settings_.stripTablesRegexp || settings_.stripWhereClauseRegexp ||
                                  settings_.stripInsertRegexp || settings_.stripSelectRegexp ||
                                  settings_.stripUpdateRegexp))) {
    return;
  }
  // A kind is stripped when its always-flag is set, or its on-truncate flag is set and the input
  // was cut.
  auto pair = [&](SqlDigestFlags always, SqlDigestFlags onTruncate) {
    return flags_.Has(always) || (flags_.Has(onTruncate) && truncated_);
  };
  stripSelectTables_ = pair(kStripSelectTablesAlways, kStripSelectTablesOnTruncate);
  stripWhereCondition_ = pair(kStripWhereConditionsAlways, kStripWhereConditionsOnTruncate);
  stripInsertColumns_ = flags_.Has(kStripInsertColumns);
  stripSelectColumns_ = pair(kStripSelectColumns, kStripSelectColumnsOnTruncate);
  stripUpdateColumns_ = pair(kStripUpdateColumns, kStripUpdateColumnsOnTruncate);
  if (ctx_.useStripRegexps) {
    stripTablesRe_ = settings_.stripTablesRegexp.get();
    stripWhereRe_ = settings_.stripWhereClauseRegexp.get();
    stripInsertRe_ = settings_.stripInsertRegexp.get();
    stripSelectRe_ = settings_.stripSelectRegexp.get();
    stripUpdateRe_ = settings_.stripUpdateRegexp.get();
  }
  // An expression switch is on only when the plain switch of the same kind is off; with
  // useStripRegexps false the pointers stay null, so all five stay off.
  stripTablesRegexp_ = !stripSelectTables_ && stripTablesRe_ != nullptr;
  stripWhereCondRegexp_ = !stripWhereCondition_ && stripWhereRe_ != nullptr;
  stripInsertRegexp_ = !stripInsertColumns_ && stripInsertRe_ != nullptr;
  stripSelectRegexp_ = !stripSelectColumns_ && stripSelectRe_ != nullptr;
  stripUpdateRegexp_ = !stripUpdateColumns_ && stripUpdateRe_ != nullptr;
  anySwitch_ = AnyStripSwitch();
}

namespace {
// What a byte can start, for the dispatch in Step: most bytes can start only
// one construct, and only the rest go through the rules in order.
enum ByteClass : std::uint8_t { kRules, kWord, kDigit, kBlank, kPunct, kQuote, kStar, kDot, kPlus };

// The dialect bits a byte's class depends on.
constexpr unsigned kDialectMysql = 1, kDialectPgsql = 2, kDialectCql = 4, kDialectAnsi = 8;

// Assignments override earlier ones, so order matters: 'b' first becomes kWord and then kRules
// again; '_' stays kRules only in MySQL.
constexpr std::array<std::uint8_t, 256> MakeClasses(unsigned dialect) {
  std::array<std::uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) c[b] = kRules;
  // Every byte up to and including the space, control bytes too, counts as blank.
  for (int b = 0; b <= 0x20; ++b) c[b] = kBlank;
  for (int b = 'a'; b <= 'z'; ++b) c[b] = kWord;
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = kWord;
  for (int b = '0'; b <= '9'; ++b) c[b] = kDigit;
  // Rules 7 and 8 start at these letters.
  for (char b : {'b', 'B', 'x', 'X', 'n', 'N'}) c[static_cast<unsigned char>(b)] = kRules;
  for (char b : {',', ';', '(', ')', '=', '<', '>', '!', ':', '[',
                 ']', '{', '}', '%', '&', '|', '^', '~', '@', '?'}) {
    c[static_cast<unsigned char>(b)] = kPunct;
  }
  // No rule starts at these either.
  for (int b = 0x80; b < 256; ++b) c[b] = kPunct;
  c['\\'] = kPunct;
  // Nor, outside the dialects that give them a meaning, at these: a dollar
  // sign (PostgreSQL and CQL literals), a double quote (a MySQL string, an
  // ANSI or CQL identifier), "#", "`" and "_" (MySQL comments, identifiers
  // and charset introducers).
  const bool mysql = (dialect & kDialectMysql) != 0;
  if ((dialect & (kDialectPgsql | kDialectCql)) == 0) c['$'] = kPunct;
  if (!mysql && (dialect & (kDialectAnsi | kDialectCql)) == 0) c['"'] = kPunct;
  if (!mysql) c['#'] = c['`'] = c['_'] = kPunct;
  // Bytes that only one or two rules can start.
  c['\''] = kQuote;
  c['*'] = kStar;
  c['.'] = kDot;
  c['+'] = kPlus;
  return c;
}

// Sixteen tables, one per combination of the four dialect bits, built at compile time so Run picks
// one by index.
constexpr std::array<std::array<std::uint8_t, 256>, 16> MakeClassTables() {
  std::array<std::array<std::uint8_t, 256>, 16> t{};
  for (unsigned d = 0; d < 16; ++d) t[d] = MakeClasses(d);
  return t;
}
constexpr std::array<std::array<std::uint8_t, 256>, 16> kClassTables = MakeClassTables();
}  // namespace

PassResult Pass::Run() {
  SetUp();
  if (qDlen_ == 0) return PassResult{};
  const char* const p = q_.data();
  // The CQL bit follows cqlQuotes_, not divoz_, so divoz together with MySQL uses the MySQL table.
  const unsigned dialect = (mysql_ ? kDialectMysql : 0) | (pgsql_ ? kDialectPgsql : 0) |
                           (cqlQuotes_ ? kDialectCql : 0) | (ansiQuotes_ ? kDialectAnsi : 0);
  const std::array<std::uint8_t, 256>& classes = kClassTables[dialect];
  while (i_ < qDlen_ && !stop_) {
    // i_ < qDlen_ <= q_.size(): this read needs no check.
    const auto b = static_cast<unsigned char>(p[i_]);
    const std::uint8_t cls = classes[b];
    // Cleared before each token, so the group walk below runs only for a step that set it.
    hitParen_ = false;
    if (cls == kBlank) {
      // A blank run neither closes a parenthesis nor ends the loop.
      if (j_ > 0 && !LastIsBlank()) Put(' ');
      SkipBlanks(q_.size());
      continue;
    }
    // Words and plain punctuation, most tokens, skip the general dispatch.
    if (cls == kWord) {
      WordRule();
    } else if (cls == kPunct) {
      OtherByte(b);
    } else {
      Step(b, cls);
    }
    if (hitParen_ && !stop_) groups_.Walk(q_, j_);
  }
  // The INSERT early end skips Finish: the digest so far is returned as an aborted "insert"
  // result.
  if (earlyReturn_) {
    PassResult r;
    r.len = j_;
    r.verb = "insert";
    r.consumed = qDlen_ - 1;
    r.abort = true;
    return r;
  }
  return Finish();
}

void Pass::SkipBlanks(std::int64_t limit) {
  // Every caller passes a limit within the buffer; checked once here so the
  // loop reads without a check per byte.
  if (limit > q_.size()) OutOfRange(limit, q_.size());
  // A limit past the buffer goes to OutOfRange before any byte is read.
  const char* const p = q_.data();
  std::int64_t i = i_;
  while (i < limit && IsBlank(static_cast<unsigned char>(p[i]))) ++i;
  i_ = i;
}

void Pass::Step(unsigned char b, std::uint8_t cls) {
  switch (cls) {
    case kWord:
      return WordRule();
    case kDigit:
      // A whole number by itself (the common case) is taken without the
      // general number scanner, which gives the same length for it.
      if (const std::int64_t n = PlainInteger(i_); n > 0) {
        if (j_ < qDlen_) Put('?');
        i_ += n;
        return BlanksBehind();
      }
      if (NumberRule(b)) return;
      return WordRule();
    case kPunct:
      return OtherByte(b);
    case kQuote:
      StringRule(b);  // always a string literal
      return;
    case kStar:
      if (i_ + 1 < qDlen_ && q_.At(i_ + 1) == '/') return EndOfVersionComment();
      return OtherByte(b);
    case kDot:
      if (NumberRule(b)) return;
      if (!inComment_) return DotRule();
      return OtherByte(b);
    case kPlus:
      if (NumberRule(b)) return;
      return OtherByte(b);
    default:
      // The letters among these start a literal only when a quote follows.
      if (IsLetter(b) && !(i_ + 1 < q_.size() && q_.At(i_ + 1) == '\'')) return WordRule();
      return StepByRules(b);
  }
}

void Pass::StepByRules(unsigned char b) {
  const std::int64_t size = q_.size();
  // Lookahead reads up to the end of the kept buffer, not qDlen_, and yields '\0' past it.
  auto next = [&](std::int64_t k) { return i_ + k < size ? q_.At(i_ + k) : '\0'; };

  if (b == '/' && i_ + 1 < qDlen_ && next(1) == '*') return BlockComment();         // 2
  if (b == '*' && i_ + 1 < qDlen_ && next(1) == '/') return EndOfVersionComment();  // 3
  // "--" at the last digest byte ends the loop; "--" followed by a non-blank byte is no comment
  // and falls to the later rules.
  if (b == '-' && next(1) == '-') {                                                 // 4
    if (i_ + 2 >= qDlen_) return StopLoop();
    if (IsBlank(static_cast<unsigned char>(q_.At(i_ + 2)))) {
      LineComment(i_ + 2);
      return;
    }
  }
  if (b == '/' && divoz_ && next(1) == '/') {  // 5
    if (i_ + 2 >= qDlen_) return StopLoop();
    LineComment(i_ + 2);
    return;
  }
  if (b == '#' && mysql_) {  // 6
    LineComment(i_ + 1);
    return;
  }
  // The prefix letter and the quoted body together become one '?'.
  if ((b == 'b' || b == 'B' || b == 'x' || b == 'X') && i_ + 1 < qDlen_ && next(1) == '\'') {  // 7
    i_ += 1 + SingleQuoted(i_ + 1, 0);
    Put('?');
    return;
  }
  if (StringRule(b)) return;                         // 8
  if (DollarRule(b)) return;                         // 9
  if (QuotedIdentifierRule(b)) return;               // 10
  if (NumberRule(b)) return;                         // 11
  if (IsLetter(b) || IsDigit(b)) return WordRule();  // 12
  if (b == '.' && !inComment_) return DotRule();     // 13
  OtherByte(b);                                      // 14
}

void Pass::EndOfVersionComment() {
  PutText("*/");
  i_ += 2;
  inComment_ = false;
}

bool Pass::LineComment(std::int64_t bodyFrom) {
  const std::int64_t size = q_.size();
  // The search runs to the end of the kept buffer; with no newline the rest of the text is dropped
  // and the loop ends.
  const std::int64_t k = FindByte(q_, bodyFrom, '\n');
  if (k >= size) {
    StopLoop();
    return false;
  }
  // The newline itself is a blank, so SkipBlanks moves past it and any blanks after it.
  i_ = k;
  SkipBlanks(size);
  return true;
}

void Pass::BlockComment() {
  if (i_ == qDlen_ - 2) return StopLoop();
  if (q_.At(i_ + 2) == '!') {
    PutText("/*!");
    i_ += 3;
    inComment_ = true;
    return;
  }
  CommentScan c = SkipDashStarComment(q_.From(i_), *ctx_.tags, separator_, split_, eff_,
                                      *ctx_.comments, settings_);
  // One blank stands for the comment when the scan reports a blank after it and the output does
  // not already end in one.
  if (c.blankFollows && j_ > 0 && !LastIsBlank()) Put(' ');
  i_ += c.consumed;
}

std::int64_t Pass::SingleQuoted(std::int64_t at, char secondary) const {
  if (cqlQuotes_) return SkipCqlQuoted(q_.From(at), '\'');
  return SkipStringliteral(q_.From(at), '\'', secondary);
}

std::int64_t Pass::DoubleQuoted(std::int64_t at) const {
  if (cqlQuotes_) return SkipCqlQuoted(q_.From(at), '"');
  return SkipStringliteral(q_.From(at), '"', '\'');
}

bool Pass::StringRule(unsigned char b) {
  if (!mysql_) {
    if (b != '\'') return false;
    i_ += SingleQuoted(i_, 0);
    Put('?');
    return true;
  }
  if (b == '\'') {
    i_ += SingleQuoted(i_, singleQuoteSecondary_);
    Put('?');
    return true;
  }
  if (b == '"' && !ansiQuotes_) {
    i_ += DoubleQuoted(i_);
    Put('?');
    return true;
  }
  if ((b == 'N' || b == 'n') && i_ < qDlen_ - 1 && q_.At(i_ + 1) == '\'') {
    i_ += 1 + SingleQuoted(i_ + 1, singleQuoteSecondary_);
    Put('?');
    return true;
  }
  // A charset introducer: for "_utf8 'abc'" the name "utf8" and the blanks are skipped, and the
  // introducer and literal together become one '?'. Without a quote after it the rule declines and
  // the later rules handle the bytes.
  if (b == '_' && i_ + 2 < qDlen_) {
    std::int64_t c = SkipAlphanumeric(q_.From(i_ + 1));
    if (c == 0) return false;
    std::int64_t p = i_ + 1 + c;
    p += SkipWhitespace(q_.From(p));
    if (p >= qDlen_) return false;
    char quote = q_.At(p);
    if (quote == '\'') {
      i_ = p + SingleQuoted(p, singleQuoteSecondary_);
    } else if (quote == '"' && !ansiQuotes_) {
      i_ = p + DoubleQuoted(p);
    } else {
      return false;
    }
    Put('?');
    return true;
  }
  return false;
}

bool Pass::DollarRule(unsigned char b) {
  if (b != '$') return false;
  const std::int64_t size = q_.size();
  if (pgsql_) {
    // "$1" is a parameter, not a literal, so it goes to the later rules.
    if (i_ + 1 < qDlen_ && IsDigit(q_.U(i_ + 1))) return false;
    std::int64_t close = i_ + 1;
    while (close < size && q_.At(close) != '$') ++close;
    // An unterminated tag or literal still yields one '?' and ends the loop, since the rest of the
    // text is inside it.
    if (close >= size) {
      Put('?');
      StopLoop();
      return true;
    }
    // The tag runs from this '$' through the next '$': "$tag$x$tag$" gives "$tag$", and "$$x$$"
    // gives "$$". The body is skipped up to the end of the next copy of that tag.
    std::string_view tag = q_.View(i_, close + 1);
    std::string_view rest = q_.View(close + 1, size);
    auto at = rest.find(tag);
    if (at == std::string_view::npos) {
      Put('?');
      StopLoop();
      return true;
    }
    i_ = close + 1 + static_cast<std::int64_t>(at + tag.size());
    Put('?');
    return true;
  }
  if (cqlQuotes_ && i_ + 1 < size && q_.At(i_ + 1) == '$') {
    // An unterminated literal runs to the end of the text, as with pgsql.
    auto len = SkipCqlDollar(q_.From(i_));
    Put('?');
    if (!len) {
      StopLoop();
    } else {
      i_ += *len;
    }
    return true;
  }
  return false;
}

bool Pass::QuotedIdentifierRule(unsigned char b) {
  const bool cqlIdent = b == '"' && cqlQuotes_;
  if (!((b == '`' && mysql_) || (b == '"' && ansiQuotes_) || cqlIdent)) return false;
  const char quote = static_cast<char>(b);
  // end points past the closing quote, so the loop below copies it as well.
  const std::int64_t end = i_ + (cqlIdent ? SkipCqlQuoted(q_.From(i_), quote)
                                          : SkipStringliteral(q_.From(i_), quote, 0));
  Put(quote);
  const std::int64_t jAtStart = j_;
  unsigned char prev = '.';
  ++i_;
  while (i_ < end) {
    // Identifier prefixes are tried at the start and after each dot.
    if (prev == '.' && IdentifierPrefix(end, true)) {
      prev = 0;
      continue;
    }
    const unsigned char c = q_.U(i_);
    // Digits, and hex runs right after an underscore, collapse to '?'; other bytes are copied,
    // with ASCII capitals lower-cased.
    if (IsDigit(c) || (i_ > 0 && q_.At(i_ - 1) == '_' && HexLookahead(q_.Sub(i_, end)))) {
      Collapse(end);
      prev = 0;
      continue;
    }
    Put(c >= 'A' && c <= 'Z' ? Lower(static_cast<char>(c)) : static_cast<char>(c));
    prev = c;
    ++i_;
  }
  // A body that ran past the digest length is dropped, leaving only the opening quote.
  if (j_ > qDlen_) j_ = jAtStart;
  if (j_ > jAtStart) QuotedTableName(jAtStart - 1);
  return true;
}

void Pass::Collapse(std::int64_t runEnd) {
  std::int64_t post = SkipHexLiteral(q_.Sub(i_, runEnd));
  std::int64_t suf = SkipHexLiteralSuffix(q_.Sub(0, j_));
  // An output suffix already taken as hex is dropped when it or the input run is longer than one
  // byte, or when the single byte follows a '?', so one '?' replaces the whole run.
  if (suf > 1 || post > 1 || (suf == 1 && Last() == '?')) j_ -= suf;
  i_ += post;
  Put('?');
}

bool Pass::NumberRule(unsigned char b) {
  if (!(IsDigit(b) || b == '-' || b == '+' || b == '.')) return false;
  std::int64_t n = SkipNumberLiteral(q_.From(i_), j_ > 0 ? static_cast<unsigned char>(Last()) : -1);
  if (n == 0) return false;
  // A sign is kept as an operator after a value or word: "a-1" gives "a-?", while "=-1" gives
  // "=?".
  if ((b == '-' || b == '+') && j_ > 0) {
    const unsigned char last = static_cast<unsigned char>(Last());
    if (last == '?' || last == '_' || (last >= 'a' && last <= 'z') ||
        (j_ > 1 && IsBlank(last) && q_.At(j_ - 2) == '?')) {
      Put(static_cast<char>(b));
    }
  }
  if (j_ < qDlen_) Put('?');
  i_ += n;
  BlanksBehind();
  return true;
}

void Pass::DotRule() {
  // A blank before a dot becomes the dot, and blanks after it are skipped, so "t . c" becomes
  // "t.c".
  if (LastIsBlank()) {
    q_.Set(j_ - 1, '.');
  } else {
    Put('.');
  }
  ++i_;
  SkipBlanks(qDlen_);
}

void Pass::OtherByte(unsigned char b) {
  const char c = static_cast<char>(b);
  // The output position of this byte, handed on to the parenthesis and bracket handlers.
  const std::int64_t p = j_;
  switch (b) {
    case ',':
      Put(c);
      ++i_;
      return BlanksBehind();
    case '(':
      Put(c);
      ++i_;
      return OpenParen(p);
    case ')':
      DropBlankBefore();
      Put(c);
      ++i_;
      return CloseParen();
    case '=':
    case '>':
    case '<':
      return Operator(c);
    case '!':
    case ':':
      // '!' and ':' are operators only in "!=" and ":="; otherwise they are copied plainly.
      if (i_ + 1 < q_.size() && q_.At(i_ + 1) == '=') return Operator(c);
      break;
    case '[':
      Put(c);
      ++i_;
      if (pgsql_) Bracket(p);
      return;
    default:
      break;
  }
  Put(c);
  ++i_;
}

void Pass::Operator(char c) {
  // Blanks on both sides are dropped: "a = 1" gives "a=?", and "!=" comes out as two bytes written
  // by two calls.
  DropBlankBefore();
  Put(c);
  ++i_;
  SkipBlanks(q_.size());
}

}  // namespace rza::core::digest
