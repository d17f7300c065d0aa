#pragma once
// One forward pass of the digester over a caller's buffer: literals become
// "?", words are lower-cased, comments are dropped (and collected), blanks
// shrink to one, lists collapse and the tracked regions are replaced at the
// end. The digest is written in place behind the reading position.

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/flags.h"
#include "core/digest/groups.h"
#include "core/digest/scan.h"
#include "core/digest/settings.h"
#include "core/digest/slice.h"
#include "core/digest/tag.h"

namespace rza::core::digest {

// The bits of a word's last byte that concern the word rules.
inline constexpr std::uint8_t kNullEnd = 1, kDivozLiteralEnd = 2, kReplicationEnd = 4,
                              kEveryWordEnd = 8;

// Subqueries nest at most this deep; a deeper one ends the digest as a
// stopword does, so crafted nesting cannot exhaust the thread's stack.
inline constexpr int kMaxSubqueryDepth = 100;

// What every pass of one digest shares.
struct PassContext {
  std::span<const std::string> tagParams;
  std::vector<Tag>* tags = nullptr;
  std::optional<std::string>* comments = nullptr;
  const Settings* settings = nullptr;
  // False for callers that must not be affected by the column-strip
  // expressions (comments-only extraction).
  bool useStripRegexps = true;
};

struct PassResult {
  std::int64_t len = 0;  // the digest is the buffer's first len bytes
  std::string verb;
  std::int64_t consumed = 0;
  bool hitParen = false;
  bool abort = false;
  bool truncated = false;
};

class Pass {
 public:
  Pass(Slice query, SqlDigestFlags flags, bool stopAtClosingParen, PassContext& ctx, int depth);
  PassResult Run();

 private:
  enum class ColumnsKind { kNone, kSelect, kUpdate };

  // Set-up.
  void SetUp();
  void DecideStripSwitches();

  // The loop and its rules (pass.cc).
  void Step(unsigned char b, std::uint8_t cls);
  void StepByRules(unsigned char b);
  void Put(char c) { q_.Set(j_++, c); }
  void PutText(std::string_view t) {
    q_.Write(j_, t);
    j_ += static_cast<std::int64_t>(t.size());
  }
  char Last() const { return q_.At(j_ - 1); }
  bool LastIsBlank() const { return j_ > 0 && static_cast<unsigned char>(Last()) <= 0x20; }
  void DropBlankBefore() {
    if (LastIsBlank()) --j_;
  }
  void SkipBlanks(std::int64_t limit);
  // The blank rule for the blanks right behind a word or a comma, as the
  // next loop step would apply it: most tokens are followed by one, and
  // taking it here saves that step. Not after a step that left a closing
  // parenthesis, whose group walk must come first.
  void BlanksBehind() {
    if (stop_ || hitParen_ || i_ >= qDlen_ || !IsBlank(q_.U(i_))) return;
    if (j_ > 0 && !LastIsBlank()) Put(' ');
    SkipBlanks(q_.size());
  }
  void StopLoop() {
    stop_ = true;
    i_ = qDlen_;
  }
  // A "*/" (the end of a "/*!" comment).
  void EndOfVersionComment();
  bool LineComment(std::int64_t bodyFrom);
  void BlockComment();
  bool StringRule(unsigned char b);
  bool DollarRule(unsigned char b);
  bool QuotedIdentifierRule(unsigned char b);
  bool NumberRule(unsigned char b);
  void DotRule();
  void OtherByte(unsigned char b);
  // A comparison operator's byte: no blank on either side.
  void Operator(char c);
  std::int64_t SingleQuoted(std::int64_t at, char secondary) const;
  std::int64_t DoubleQuoted(std::int64_t at) const;
  void Collapse(std::int64_t runEnd);

  // Words (words.cc).
  void WordRule();
  // The rare ends of a word: literal keywords, the cut at the limit, the
  // keyword rules.
  void WordEnd(std::int64_t s, std::int64_t wordStartInput);
  bool IdentifierPrefix(std::int64_t end, bool quoted);
  void LiteralKeywords(std::int64_t wordStartInput);
  void WordRules(std::int64_t s);
  bool StopwordRule(std::string_view w, std::int64_t s);
  bool SubqueryRule(std::string_view w, std::int64_t s);
  void TablesRule(std::string_view w);
  void ConditionRule(std::string_view w);
  void SelectColumnsRule(std::string_view w, std::int64_t s);
  void UpdateColumnsRule(std::string_view w, std::int64_t s);
  void InsertColumnsRule(std::string_view w);
  void QuotedTableName(std::int64_t from);
  void Abort() {
    abort_ = true;
    stop_ = true;
    limit_ = i_;
  }

  // Lists and parentheses (lists.cc).
  void OpenParen(std::int64_t p);
  void CloseParen();
  void Bracket(std::int64_t p);
  bool InsertEarlyEnd(std::int64_t p);
  void InList();
  std::int64_t PlainInteger(std::int64_t p) const;
  void ValueList();
  void ListComment(std::int64_t at);
  bool ValueListLineComment(std::int64_t level);
  void InListSubquery(std::int64_t at);
  template <std::size_t N>
  bool EndsWithOpener(const char (&token)[N], std::int64_t before, bool testWordByte) const {
    constexpr auto len = static_cast<std::int64_t>(N - 1);
    if (j_ - len < before || !EndsWith(token)) return false;
    return !testWordByte || !IsWord(q_.U(j_ - len - 1));
  }
  // The digest ends with the text (a literal: its length is known here, so
  // the comparison needs no call).
  template <std::size_t N>
  bool EndsWith(const char (&text)[N]) const {
    constexpr auto len = static_cast<std::int64_t>(N - 1);
    return j_ >= len && std::memcmp(q_.View(j_ - len, j_).data(), text, N - 1) == 0;
  }
  PassResult Subquery(std::int64_t at);

  // Finishing (finish.cc).
  PassResult Finish();
  void ReplaceTables();
  void ReplaceColumns();
  void Replace(std::int64_t pos, std::int64_t end, std::string_view text);
  void ReplaceToEnd(std::int64_t pos, std::string_view text);
  void ForEachPosition(const std::function<void(std::int64_t&)>& f);
  bool Matches(const re2::RE2* re) const;
  bool MatchesInput(const re2::RE2* re) const;

  bool AnyStripSwitch() const {
    return stripSelectTables_ || stripTablesRegexp_ || stripWhereCondition_ ||
           stripWhereCondRegexp_ || stripSelectColumns_ || stripSelectRegexp_ ||
           stripUpdateColumns_ || stripUpdateRegexp_ || stripInsertColumns_ || stripInsertRegexp_;
  }
  // Clearing the strip switches of one statement kind.
  void ClearSelectSwitches() { stripSelectColumns_ = stripSelectRegexp_ = false; }
  void ClearUpdateSwitches() { stripUpdateColumns_ = stripUpdateRegexp_ = false; }
  void ClearInsertSwitches() { stripInsertColumns_ = stripInsertRegexp_ = false; }

  Slice q_;
  const SqlDigestFlags flags_;
  SqlDigestFlags eff_;
  const bool stopAtClosingParen_;
  PassContext& ctx_;
  const Settings& settings_;
  const int depth_;

  // Dialect, read from the call's own flags.
  bool mysql_ = false, pgsql_ = false, divoz_ = false, ansiQuotes_ = false;
  // The CQL reading of quotes: '' is the only escape, "..." is one
  // identifier and $$...$$ one literal.
  bool cqlQuotes_ = false;
  char singleQuoteSecondary_ = 0;
  char separator_ = '=', split_ = ' ';

  std::int64_t qDlen_ = 0;
  std::int64_t limit_ = 0;  // qDlen, or the input position of an abort
  bool truncated_ = false;
  std::int64_t i_ = 0, j_ = 0;
  bool stop_ = false;

  bool inComment_ = false;
  bool firstWord_ = true;
  std::int64_t parenLevel_ = 0;
  bool hitParen_ = false;
  std::int64_t consumed_ = -1;  // set when a recursive pass ends at its parenthesis
  Groups groups_;

  // Strip switches.
  bool stripSelectTables_ = false, stripTablesRegexp_ = false;
  bool stripWhereCondition_ = false, stripWhereCondRegexp_ = false;
  bool stripSelectColumns_ = false, stripSelectRegexp_ = false;
  bool stripUpdateColumns_ = false, stripUpdateRegexp_ = false;
  bool stripInsertColumns_ = false, stripInsertRegexp_ = false;
  bool anySwitch_ = false;  // one of the above was on at the start
  // The settings hold stopwords / collapsible identifier prefixes.
  bool stopwords_ = false, idPrefixes_ = false;
  // Every word goes through the keyword rules (stopwords or a strip switch).
  bool wordRules_ = false;
  // The word ends that leave the usual path: the literal keyword endings of
  // the dialect, and every end when wordRules_ holds.
  std::uint8_t wordEnds_ = 0;
  const re2::RE2* stripInsertRe_ = nullptr;
  const re2::RE2* stripSelectRe_ = nullptr;
  const re2::RE2* stripUpdateRe_ = nullptr;
  const re2::RE2* stripTablesRe_ = nullptr;
  const re2::RE2* stripWhereRe_ = nullptr;

  // Keyword tracking.
  bool isSelect_ = false, isExplain_ = false, sawFromOrJoin_ = false;
  std::int64_t tablesSelPos_ = -1, tablesSelEnd_ = -1;
  std::int64_t wherePos_ = -1, whereEnd_ = -1;
  std::int64_t columnsSelPos_ = -1, columnsSelEnd_ = -1, columnsSelLvl_ = -1;
  std::int64_t columnsUpdPos_ = -1, columnsUpdEnd_ = -1, columnsUpdLvl_ = -1;
  std::int64_t columnsInsPos_ = -1;
  ColumnsKind columnsPos_ = ColumnsKind::kNone;
  std::vector<std::string> tableNames_;
  std::int64_t tableNamesLen_ = 0;
  bool abort_ = false;
  bool earlyReturn_ = false;  // the INSERT early end: no finishing steps
};

// The statement's first word in a digest, or "".
std::string GetVerb(std::string_view digest);
// The sorted table text " <tables: a, b> "; sorts names in place.
std::string BuildTablesText(std::vector<std::string>& tableNames, std::int64_t tableNamesLen);

}  // namespace rza::core::digest
