/*
 * Builds the statement corpora for the digest benchmarks. Real SQL files are found under fixed
 * system directories and a shared directory, read whole, and cut into statements by a splitter for
 * their dialect. Postgres and CQL use the quote- and comment-aware SplitSql; the mysqltest files
 * use the line-based SplitMysqlTest. Blank pieces are dropped, and in mysqltest files so is any
 * statement whose first word is not a known SQL verb. LoadCorpora keeps only the corpora that
 * found statements, so a host without those directories yields fewer corpora or none.
 * StressCorpora instead generates one-statement corpora, two or more sizes of each shape, whose
 * bytes-per-second figures are meant to be compared across sizes.
 */
#include "corpora.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace rza::bench::digest {

namespace fs = std::filesystem;

// The sum of statement lengths; delimiters count only where a splitter kept them.
std::size_t Corpus::Bytes() const {
  std::size_t n = 0;
  for (const auto& s : statements) n += s.size();
  return n;
}

namespace {
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every byte at or below 0x20 counts as blank, control characters included; an empty string is
// blank.
bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20; });
}

// Gives an empty list when root is not a directory and stops at the first iteration error; sorting
// keeps the file order the same from run to run.
std::vector<fs::path> Files(const fs::path& root, const std::string& ext) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file() && it->path().extension() == ext) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void Push(std::vector<std::string>& out, std::string s) {
  if (!Blank(s)) out.push_back(std::move(s));
}

// Splits on ";" outside quoted text and comments; `dollarTags` allows
// $tag$ quotes, `nested` nested block comments.
std::vector<std::string> SplitSql(const std::string& t, bool dollarTags, bool nested) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  const std::size_t n = t.size();
  while (i < n) {
    const char c = t[i];
    const char d = i + 1 < n ? t[i + 1] : '\0';
    // A doubled quote is an escape, so 'it''s' stays one string; an unterminated quote runs to the
    // end of the text.
    if (c == '\'' || c == '"') {
      for (++i; i < n; ++i) {
        if (t[i] == c) {
          if (i + 1 < n && t[i + 1] == c) {
            ++i;
            continue;
          }
          break;
        }
      }
      ++i;
    } else if (c == '-' && d == '-') {
      // The newline itself is not skipped; it is scanned next as ordinary text.
      i = t.find('\n', i);
      if (i == std::string::npos) i = n;
    } else if (c == '/' && d == '*') {
      // Depth grows only when nested is set; an unclosed comment runs to the end of the text.
      int depth = 1;
      for (i += 2; i < n && depth > 0; ++i) {
        if (nested && t[i] == '/' && i + 1 < n && t[i + 1] == '*') {
          ++depth;
          ++i;
        } else if (t[i] == '*' && i + 1 < n && t[i + 1] == '/') {
          --depth;
          ++i;
        }
      }
    } else if (c == '$' && (dollarTags || d == '$') &&
               (i == 0 || !std::isalnum(static_cast<unsigned char>(t[i - 1])))) {
      // A $ starts a quote only when not preceded by a letter or digit, and with dollarTags off
      // only as $$. With no second $ anywhere, the scan stops and the final push keeps the rest as
      // one statement.
      std::size_t close = t.find('$', i + 1);
      if (close == std::string::npos) break;
      const std::string tag = t.substr(i, close - i + 1);
      bool tagOk = std::all_of(tag.begin() + 1, tag.end() - 1,
                               [](unsigned char x) { return std::isalnum(x) || x == '_'; });
      // A tag with other characters, such as $1.5$, is not a quote: the $ is passed over as plain
      // text.
      if (!tagOk) {
        ++i;
        continue;
      }
      std::size_t end = t.find(tag, close + 1);
      // The quoted text runs to the next copy of the same tag, or to the end if there is none.
      i = end == std::string::npos ? n : end + tag.size();
    } else if (c == ';') {
      // The statement keeps its ';'.
      Push(out, t.substr(start, i + 1 - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  // Trailing text without a ';' is still a statement, unless blank.
  if (start < n) Push(out, t.substr(start));
  return out;
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string FirstWord(const std::string& s) {
  std::size_t k = 0;
  while (k < s.size() && (std::isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_')) ++k;
  return Lower(s.substr(0, k));
}

bool IsSqlVerb(const std::string& w) {
  static const char* const kVerbs[] = {
      "select",   "insert",  "update",    "delete",  "replace", "create",     "drop",
      "alter",    "set",     "show",      "call",    "with",    "explain",    "analyze",
      "truncate", "grant",   "revoke",    "begin",   "commit",  "rollback",   "start",
      "lock",     "unlock",  "rename",    "load",    "handler", "do",         "flush",
      "optimize", "check",   "repair",    "prepare", "execute", "deallocate", "describe",
      "desc",     "use",     "savepoint", "release", "xa",      "values",     "table",
      "backup",   "install", "uninstall", "kill",    "purge",   "reset",      "change",
      "checksum", "cache",   "signal"};
  return std::find(std::begin(kVerbs), std::end(kVerbs), w) != std::end(kVerbs);
}
}  // namespace

std::vector<std::string> SplitPostgres(const std::string& text) {
  return SplitSql(text, true, true);
}
// CQL gets neither option: only $$ quotes and flat block comments.
std::vector<std::string> SplitCql(const std::string& text) { return SplitSql(text, false, false); }

std::vector<std::string> SplitMysqlTest(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line, delimiter = ";", pending, blockEnd;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    // Lines are skipped until one equals the block's end marker after trimming.
    if (!blockEnd.empty()) {  // inside a perl or file block
      if (t == blockEnd) blockEnd.clear();
      continue;
    }
    if (pending.empty()) {
      if (t.empty() || t[0] == '#') continue;
      // Commands may carry a "--" prefix; stripping it lets "--delimiter //" and the block
      // commands be recognised the same way.
      std::string cmd = t.rfind("--", 0) == 0 ? Trim(t.substr(2)) : t;
      const std::string w = FirstWord(cmd);
      if (w == "perl" || w == "write_file" || w == "append_file") {
        blockEnd = "EOF";
        std::istringstream words(cmd);
        std::string a, b, c;
        words >> a >> b >> c;
        // perl takes its end marker from the second word and the file commands from the third,
        // trailing ';' removed: "perl END;" ends at "END", "write_file $f EOF;" at "EOF"; with no
        // word given the marker stays EOF.
        if (w == "perl" && !b.empty() && b != ";") blockEnd = b;
        if (w != "perl" && !c.empty() && c != ";") blockEnd = c;
        while (!blockEnd.empty() && blockEnd.back() == ';') blockEnd.pop_back();
        if (blockEnd.empty()) blockEnd = "EOF";
        continue;
      }
      if (w == "delimiter") {
        std::istringstream words(cmd);
        std::string a;
        words >> a >> delimiter;
        // Only the plain form drops a trailing ';' from a new delimiter: "delimiter //;" gives
        // "//", while "--delimiter //;" keeps "//;".
        if (t.rfind("--", 0) != 0 && delimiter.size() > 1 && delimiter.back() == ';' &&
            delimiter != ";")
          delimiter.pop_back();
        continue;
      }
      if (t.rfind("--", 0) == 0) continue;  // a one-line mysqltest command
    }
    // Once a statement is pending, following lines are appended with no command or comment check.
    pending += line;
    pending += '\n';
    const std::string p = Trim(pending);
    // The statement ends when the trimmed pending text ends with the current delimiter; it is then
    // kept only if its first word is a listed verb.
    if (p.size() >= delimiter.size() &&
        p.compare(p.size() - delimiter.size(), delimiter.size(), delimiter) == 0) {
      std::string stmt = Trim(p.substr(0, p.size() - delimiter.size()));
      pending.clear();
      if (IsSqlVerb(FirstWord(stmt))) out.push_back(std::move(stmt));
    }
  }
  return out;
}

// The system paths are fixed; sharedDir only locates the CQL files.
std::vector<Corpus> LoadCorpora(const std::string& sharedDir) {
  std::vector<Corpus> out;
  Corpus pg{"postgres-15", {}, true};
  for (const auto& f : Files("/usr/share/postgresql", ".sql")) {
    for (auto& s : SplitPostgres(ReadFile(f))) pg.statements.push_back(std::move(s));
  }
  Corpus my{"mariadb-mysql-test", {}, false};
  for (const auto& f : Files("/usr/share/mysql/mysql-test", ".test")) {
    for (auto& s : SplitMysqlTest(ReadFile(f))) my.statements.push_back(std::move(s));
  }
  Corpus cql{"cql", {}, false};
  for (const auto& f : Files(fs::path(sharedDir) / "corpora/cql", ".cql")) {
    for (auto& s : SplitCql(ReadFile(f))) cql.statements.push_back(std::move(s));
  }
  for (auto* c : {&pg, &my, &cql}) {
    // Corpora with no statements are left out, so the result keeps the order postgres, mysql-test,
    // cql minus any that found nothing.
    if (!c->statements.empty()) out.push_back(std::move(*c));
  }
  return out;
}

namespace {
// Whole mebibytes at or above 1 << 20, else whole kibibytes, truncated: 4 << 20 gives "4mb", 16 <<
// 10 gives "16k".
std::string Kib(std::size_t bytes) {
  return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + "mb"
                                         : std::to_string(bytes >> 10) + "k";
}
}  // namespace

std::vector<Corpus> StressCorpora() {
  std::vector<Corpus> out;
  // Two sizes of each case, four or eight times apart: bytes per second
  // stays the same at both when the cost grows linearly with the statement.
  // Subqueries nest at most 100 deep and deeper text ends the digest: one
  // nest of 2000 and one of 16000 would both stop at the same depth, and the
  // larger would only seem faster. Both sizes repeat nests of 60 instead, so
  // that they measure the same work per byte.
  for (int nests : {40, 320}) {
    // Each nest adds 60 "(select a, " of 11 bytes, the number, 60 ")" and ", "; 40 nests come to
    // 28 958 bytes, named "deep-nesting-28k".
    constexpr int kDepth = 60;
    std::string s = "select ";
    for (int n = 0; n < nests; ++n) {
      for (int k = 0; k < kDepth; ++k) s += "(select a, ";
      s += std::to_string(n);
      for (int k = 0; k < kDepth; ++k) s += ")";
      s += ", ";
    }
    s += "1";
    out.push_back({"deep-nesting-" + std::to_string(s.size() >> 10) + "k", {s}});
  }
  for (int depth : {8000, 64000}) {  // no subqueries: no depth limit applies
    std::string s = "select ";
    // Each level adds 12 bytes, so 8000 levels give 96 008 bytes, named "nested-parens-93k".
    for (int k = 0; k < depth; ++k) s += "f(a, b + (";
    s += "1";
    for (int k = 0; k < depth; ++k) s += "))";
    out.push_back({"nested-parens-" + std::to_string(s.size() >> 10) + "k", {s}});
  }
  for (int items : {12500, 100000}) {
    std::string s = "select * from t where id in (";
    // Values are k * 7919 mod 1000003, so neighbours differ: k = 2 gives 15838.
    for (int k = 0; k < items; ++k) s += (k ? ", " : "") + std::to_string(k * 7919 % 1000003);
    s += ")";
    // Named by thousands of items, truncated: 12500 gives "in-list-12k".
    out.push_back({"in-list-" + std::to_string(items / 1000) + "k", {s}});
  }
  // These two are read at the speed of memory: both sizes lie above the
  // processor's second-level cache and below the size from which the C
  // library maps every allocation anew, so that the figures compare.
  for (std::size_t size : {std::size_t{4} << 20, std::size_t{16} << 20}) {
    out.push_back(
        {"comment-" + Kib(size), {"select 1 /* " + std::string(size, 'c') + " */ from t"}});
  }
  for (std::size_t size : {std::size_t{4} << 20, std::size_t{16} << 20}) {
    // No closing quote ever comes, so a scanner reads to the end of the 4 or 16 MiB of text.
    out.push_back({"unterminated-quote-" + Kib(size), {"select '" + std::string(size, 'q')}});
  }
  for (std::size_t size : {std::size_t{16} << 10, std::size_t{128} << 10, std::size_t{1} << 20,
                           std::size_t{8} << 20}) {
    // Flat text: a long select list of distinct expressions and groups.
    // Names without digits, so that no two expressions collapse alike.
    auto name = [](int k) {
      // k written in base 20 with letters from 'g', lowest digit first: 0 gives "g", 20 gives
      // "gh", 21 gives "hh".
      std::string n;
      do {
        n += static_cast<char>('g' + k % 20);
        k /= 20;
      } while (k > 0);
      return n;
    };
    std::string s = "select ";
    // Groups are added until the size is reached, so the text exceeds it by up to one group plus
    // the tail.
    for (int k = 0; s.size() < size; ++k) {
      s += "coalesce(col_" + name(k) + ", 'v'), t.c" + name(k) + " + 1 as a" + name(k) + ", ";
    }
    s += "x from t where a = 1";
    // Named by whole kibibytes of the target size: 1 << 20 gives "flat-1024k".
    out.push_back({"flat-" + std::to_string(size >> 10) + "k", {s}});
  }
  return out;
}

}  // namespace rza::bench::digest
