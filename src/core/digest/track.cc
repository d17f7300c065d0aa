// Keyword tracking after each word: stopwords, subqueries, and the regions
// (tables, conditions, column lists) that the finishing steps replace.

#include <algorithm>
#include <array>
#include <string_view>

#include "core/digest/pass.h"
#include "core/digest/scan.h"

namespace rza::core::digest {

namespace {
// Words that close the table list opened by from or join.
constexpr std::array<std::string_view, 5> kTableListEnd = {"where", "limit", "group", "order",
                                                           "having"};
// Words that close a where condition.
constexpr std::array<std::string_view, 14> kConditionEnd = {
    "limit", "group",  "order", "having", "union",  "intersect", "for",
    "lock",  "except", "into",  "fetch",  "window", "offset",    "procedure"};
// The table name that stands for a subquery.
constexpr std::string_view kStrippedSubQueryTableText = "...";

template <std::size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view w) {
  return std::find(set.begin(), set.end(), w) != set.end();
}
}  // namespace

void Pass::WordRules(std::int64_t s) {
  const std::string_view w = j_ > s ? q_.View(s, j_) : std::string_view();
  if (stopwords_ && StopwordRule(w, s)) return;
  // The switches only ever go off during a pass: without one at the start,
  // none need testing for each word.
  const bool tracking = anySwitch_ && AnyStripSwitch();
  const bool subquery = w.size() == 6 && SubqueryRule(w, s);
  if (!subquery && tracking) {
    TablesRule(w);
    ConditionRule(w);
    SelectColumnsRule(w, s);
    UpdateColumnsRule(w, s);
    InsertColumnsRule(w);
  }
  // Cleared after every word that is not taken as a stopword, so StopwordRule sees firstWord_ set
  // only for the first word.
  firstWord_ = false;
}

bool Pass::StopwordRule(std::string_view w, std::int64_t s) {
  const auto& stop = settings_.digestingStopwords;
  // A word at digest position 0, or the first word of a pass without stopAtClosingParen_, never
  // stops the digest; an entry mapped to false is ignored.
  if (w.empty() || s == 0 || stop.empty() || !(stopAtClosingParen_ || !firstWord_)) return false;
  auto it = stop.find(std::string(w));
  if (it == stop.end() || !it->second) return false;
  Abort();
  return true;
}

PassResult Pass::Subquery(std::int64_t at) {
  Pass sub(q_.From(at), eff_, true, ctx_, depth_ + 1);
  return sub.Run();
}

bool Pass::SubqueryRule(std::string_view w, std::int64_t s) {
  // Only "select" directly after "(" in the digest opens a subquery; beyond kMaxSubqueryDepth the
  // whole digest aborts instead.
  if (w.size() != 6 || s == 0 || q_.At(s - 1) != '(' || w != "select") return false;
  if (depth_ + 1 > kMaxSubqueryDepth) {
    Abort();
    return true;
  }
  // The nested pass starts at the word's six input bytes, rewritten as "select"; its digest is
  // built there and then moved down to s, replacing the outer copy of the word.
  const std::int64_t start = i_ - 6;
  q_.Write(start, "select");
  PassResult sub = Subquery(start);
  // A subquery after from or join counts as one table named "..." and uses up the pending table
  // slot.
  if ((stripSelectTables_ || stripTablesRegexp_) && sawFromOrJoin_) {
    tableNames_.emplace_back(kStrippedSubQueryTableText);
    sawFromOrJoin_ = false;
  }
  const std::int64_t len = sub.len;
  if (s + len <= qDlen_) {
    q_.Move(s, start, len);
    j_ = s + len;
    // If the nested pass reports hitParen and room remains, ")" is written and the level drops, as
    // if this pass had read it.
    if (j_ < qDlen_ && sub.hitParen) {
      Put(')');
      --parenLevel_;
      hitParen_ = true;
    }
  } else if (s <= qDlen_) {
    // When only part fits, the copy ends after the last blank within the limit. With qDlen_ 20, s
    // 10 and "select a, b ...", copyCount 11 falls back to 10 and "select a, " is kept.
    std::int64_t copyCount = qDlen_ - s + 1;
    while (copyCount > 0 && !IsBlank(q_.U(start + copyCount - 1))) --copyCount;
    q_.Move(s, start, copyCount);
    j_ = s + copyCount;
  } else {
    j_ = s;
  }
  i_ = start + sub.consumed + 1;
  if (sub.abort) Abort();
  return true;
}

void Pass::TablesRule(std::string_view w) {
  if (!(stripSelectTables_ || stripTablesRegexp_) || inComment_ || tablesSelEnd_ >= 0 ||
      w.empty()) {
    return;
  }
  if (!isSelect_) {
    if (w == "select") isSelect_ = true;
    return;
  }
  // tablesSelPos_ marks the digest just past the first from or join, the next word is recorded as
  // a table, and the first list-ending word sets tablesSelEnd_ at its own start, so "from t where"
  // leaves the region " t ".
  if (w == "from" || w == "join") {
    if (tablesSelPos_ < 0) tablesSelPos_ = j_;
    sawFromOrJoin_ = true;
  } else if (sawFromOrJoin_) {
    tableNames_.emplace_back(w);
    tableNamesLen_ += static_cast<std::int64_t>(w.size());
    sawFromOrJoin_ = false;
  } else if (tablesSelPos_ > 0 && In(kTableListEnd, w)) {
    tablesSelEnd_ = j_ - static_cast<std::int64_t>(w.size());
  }
}

void Pass::QuotedTableName(std::int64_t from) {
  if (!(stripSelectTables_ || stripTablesRegexp_) || !sawFromOrJoin_ || inComment_ ||
      tablesSelEnd_ >= 0) {
    return;
  }
  tableNames_.emplace_back(q_.View(from, j_));
  sawFromOrJoin_ = false;
}

void Pass::ConditionRule(std::string_view w) {
  if (!(stripWhereCondition_ || stripWhereCondRegexp_) || inComment_ || whereEnd_ >= 0 ||
      w.empty()) {
    return;
  }
  if (w == "where" && wherePos_ < 0) {
    wherePos_ = j_;
  } else if (wherePos_ > 0 && In(kConditionEnd, w)) {
    whereEnd_ = j_ - static_cast<std::int64_t>(w.size());
  }
}

void Pass::SelectColumnsRule(std::string_view w, std::int64_t s) {
  // columnsSelPos_ is -1 before select, 0 once column stripping is given up for this pass, and
  // otherwise the digest position just past select.
  if (columnsSelPos_ == 0 || columnsSelEnd_ >= 0 || !(stripSelectColumns_ || stripSelectRegexp_) ||
      inComment_) {
    return;
  }
  if (columnsSelPos_ < 0) {
    if (w == "select") {
      columnsSelPos_ = j_;
      columnsSelLvl_ = parenLevel_;
      columnsPos_ = ColumnsKind::kSelect;
      ClearUpdateSwitches();
      ClearInsertSwitches();
    } else if (w == "explain") {
      isExplain_ = true;
      ClearUpdateSwitches();
      ClearInsertSwitches();
    } else if (!isExplain_) {
      ClearSelectSwitches();
    }
    return;
  }
  if (parenLevel_ == columnsSelLvl_ && w == "from") {
    // The list must span more than 11 digest bytes between select and from: "select a from" gives
    // 3 and is left alone, while "select a, b, c, d from" gives 13 and ends at the start of from.
    if (s - columnsSelPos_ > 11) {
      columnsSelEnd_ = j_ - 4;
    } else {
      columnsSelPos_ = 0;
    }
  }
}

void Pass::UpdateColumnsRule(std::string_view w, std::int64_t s) {
  if (columnsUpdPos_ == 0 || columnsUpdEnd_ >= 0 || !(stripUpdateColumns_ || stripUpdateRegexp_) ||
      inComment_) {
    return;
  }
  if (columnsUpdPos_ < 0) {
    if (w == "update") {
      columnsUpdPos_ = j_;
      columnsPos_ = ColumnsKind::kUpdate;
      ClearSelectSwitches();
      ClearInsertSwitches();
    } else {
      ClearUpdateSwitches();
    }
    return;
  }
  // The region restarts just past the first set at paren level 0; a where at that level then ends
  // it under the same 11-byte rule as select.
  if (columnsUpdLvl_ < 0 && parenLevel_ == 0 && w == "set") {
    columnsUpdPos_ = j_;
    columnsUpdLvl_ = 0;
  } else if (parenLevel_ == columnsUpdLvl_ && w == "where") {
    if (s - columnsUpdPos_ > 11) {
      columnsUpdEnd_ = j_ - 5;
    } else {
      columnsUpdPos_ = 0;
    }
  }
}

void Pass::InsertColumnsRule(std::string_view w) {
  if (!(stripInsertColumns_ || stripInsertRegexp_) || inComment_) return;
  if (columnsInsPos_ < 0) {
    if (w == "insert") {
      columnsInsPos_ = j_;
      ClearSelectSwitches();
      ClearUpdateSwitches();
    } else {
      ClearInsertSwitches();
    }
    return;
  }
  if (w != "set") return;
  // For insert ... set, " <columns>" (10 bytes, written only when the buffer has room) is appended
  // and StopLoop is called; otherwise insert stripping is switched off.
  if (stripInsertColumns_ || MatchesInput(stripInsertRe_)) {
    if (j_ + 10 <= q_.size()) PutText(" <columns>");
    StopLoop();
  } else {
    ClearInsertSwitches();
  }
}

}  // namespace rza::core::digest
