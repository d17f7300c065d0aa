// Finishing steps of a pass: replacing the tracked regions, trimming, and
// the verb.

#include <algorithm>

#include "core/digest/pass.h"
#include "core/digest/scan.h"

namespace rza::core::digest {

namespace {
constexpr std::string_view kColumns = " <columns> ";
constexpr std::string_view kColumnsToEnd = " <columns>";
constexpr std::string_view kConditions = " <conditions> ";
constexpr std::string_view kConditionsToEnd = " <conditions>";
// The name a stripped subquery contributes; BuildTablesText turns it into a trailing "...".
constexpr std::string_view kStrippedSubQueryTableText = "...";
}  // namespace

PassResult Pass::Finish() {
  const std::int64_t whereInput = wherePos_;
  // Tables, then columns, then conditions: each step sees positions already shifted by the ones
  // before.
  ReplaceTables();
  ReplaceColumns();
  // The to-the-end form compares the input length after "where", so it
  // reads the position as it stood before earlier replacements moved it.
  if (wherePos_ > 0 && wherePos_ <= j_ && (!stripWhereCondRegexp_ || Matches(stripWhereRe_))) {
    if (whereEnd_ > wherePos_) {
      // Replaced only when longer than the 14 bytes of " <conditions> ", and to the end only past
      // the 13 of " <conditions>", so the digest never grows here.
      if (whereEnd_ - wherePos_ > 14) Replace(wherePos_, whereEnd_, kConditions);
    } else if (i_ - whereInput > 13) {
      ReplaceToEnd(wherePos_, kConditionsToEnd);
    }
  }
  while (j_ > 0 && (LastIsBlank() || Last() == ';')) --j_;
  PassResult r;
  r.len = j_;
  r.hitParen = hitParen_;
  r.abort = abort_;
  // A pass stopping at a closing parenthesis returns only its length, where it stopped and its
  // flags; the verb and truncation are left to the outermost pass.
  if (stopAtClosingParen_) {
    r.consumed = i_ - 1;
    return r;
  }
  r.verb = GetVerb(q_.View(0, j_));
  r.consumed = qDlen_ - 1;
  r.hitParen = false;
  r.truncated = truncated_;
  return r;
}

void Pass::ForEachPosition(const std::function<void(std::int64_t&)>& f) {
  for (std::int64_t* p : {&tablesSelPos_, &tablesSelEnd_, &columnsSelPos_, &columnsSelEnd_,
                          &columnsUpdPos_, &columnsUpdEnd_, &wherePos_, &whereEnd_}) {
    f(*p);
  }
}

// Replaces [pos, end) with the shorter text, moves the tail up and shifts
// the tracked positions behind it, so later steps still find their regions.
void Pass::Replace(std::int64_t pos, std::int64_t end, std::string_view text) {
  const auto len = static_cast<std::int64_t>(text.size());
  q_.Write(pos, text);
  q_.Move(pos + len, end, j_ - end);
  // Replacing 20 bytes by 14 gives delta -6: every tracked position at or behind end moves up by
  // 6, one equal to pos still marks the new text.
  const std::int64_t delta = len - (end - pos);
  j_ += delta;
  ForEachPosition([&](std::int64_t& p) {
    if (p >= end) {
      p += delta;
    } else if (p > pos) {
      p = -1;  // inside the replaced region
    }
  });
}

// Replaces everything from pos on; tracked positions behind pos are gone.
void Pass::ReplaceToEnd(std::int64_t pos, std::string_view text) {
  q_.Write(pos, text);
  j_ = pos + static_cast<std::int64_t>(text.size());
  ForEachPosition([&](std::int64_t& p) {
    if (p > pos) p = -1;
  });
}

void Pass::ReplaceTables() {
  // No recorded table region, or a configured table expression that does not match, leaves the
  // text as it is.
  if (tablesSelPos_ <= 0 || (stripTablesRegexp_ && !Matches(stripTablesRe_))) return;
  const std::string text = BuildTablesText(tableNames_, tableNamesLen_);
  const auto len = static_cast<std::int64_t>(text.size());
  // Replaced only when the new text is shorter; without a recorded end the region runs to the
  // input's end, measured by i_.
  if (tablesSelEnd_ > tablesSelPos_) {
    if (len < tablesSelEnd_ - tablesSelPos_) Replace(tablesSelPos_, tablesSelEnd_, text);
  } else if (len < i_ - tablesSelPos_) {
    ReplaceToEnd(tablesSelPos_, text);
  }
}

void Pass::ReplaceColumns() {
  // A bounded select region inside the output wins over an update one; each is used only if its
  // expression, when configured, matches.
  if (columnsSelPos_ > 0 && columnsSelEnd_ > columnsSelPos_ && columnsSelEnd_ <= j_ &&
      (!stripSelectRegexp_ || Matches(stripSelectRe_))) {
    return Replace(columnsSelPos_, columnsSelEnd_, kColumns);
  }
  if (columnsUpdPos_ > 0 && columnsUpdEnd_ > columnsUpdPos_ && columnsUpdEnd_ <= j_ &&
      (!stripUpdateRegexp_ || Matches(stripUpdateRe_))) {
    return Replace(columnsUpdPos_, columnsUpdEnd_, kColumns);
  }
  // Otherwise an open column region is cut when the strip flag is set or the expression matches; a
  // hit parenthesis or a start past the output leaves it.
  std::int64_t p = -1;
  bool holds = false;
  if (columnsPos_ == ColumnsKind::kSelect) {
    p = columnsSelPos_;
    holds = p > 0 && (stripSelectColumns_ || (stripSelectRegexp_ && Matches(stripSelectRe_)));
  } else if (columnsPos_ == ColumnsKind::kUpdate) {
    p = columnsUpdPos_;
    holds = p > 0 && (stripUpdateColumns_ || (stripUpdateRegexp_ && Matches(stripUpdateRe_)));
  }
  if (!holds || hitParen_ || p > j_) return;
  // At least 10 bytes, the length of " <columns>", are needed for the marker; otherwise the output
  // is just cut at p.
  if (limit_ - p >= 10) {
    ReplaceToEnd(p, kColumnsToEnd);
  } else {
    j_ = p;
    ForEachPosition([&](std::int64_t& x) {
      if (x > p) x = -1;
    });
  }
}

std::string BuildTablesText(std::vector<std::string>& names, std::int64_t namesLen) {
  // Sorting in place returns the caller's vector sorted and makes the text independent of the
  // order tables appeared in.
  std::sort(names.begin(), names.end());
  std::string out;
  // namesLen plus ", " per name plus the ten-byte prefix.
  out.reserve(static_cast<std::size_t>(namesLen) + 2 * names.size() + 10);
  out = " <tables: ";
  bool sawSubquery = false;
  for (const auto& n : names) {
    if (n == kStrippedSubQueryTableText) {
      sawSubquery = true;
      continue;
    }
    out += n;
    out += ", ";
  }
  // Otherwise the last ", " becomes "> ": names b, a give " <tables: a, b> ", and no names give "
  // <tables> ".
  if (sawSubquery) {
    out += "...> ";
  } else {
    out[out.size() - 2] = '>';
  }
  return out;
}

std::string GetVerb(std::string_view d) {
  const std::size_t n = d.size();
  std::size_t first = 0;
  while (first < n) {
    if (d.substr(first, 3) == "/*!") {
      auto close = d.find("*/", first + 2);
      if (close == std::string_view::npos) return "";
      first = close + 2;
      continue;
    }
    const auto b = static_cast<unsigned char>(d[first]);
    if (IsBlank(b)) {
      while (first < n && IsBlank(static_cast<unsigned char>(d[first]))) ++first;
      continue;
    }
    if (b == '(') {
      ++first;
      continue;
    }
    std::size_t k = first;
    if (b >= 'a' && b <= 'z') {
      ++k;
      while (k < n && ((d[k] >= 'a' && d[k] <= 'z') || d[k] == '_')) ++k;
    }
    // A byte of 0x7f or above right after the word gives no verb at all.
    if (k < n && static_cast<unsigned char>(d[k]) >= 0x7f) return "";
    return std::string(d.substr(first, k - first));
  }
  return "";
}

}  // namespace rza::core::digest
