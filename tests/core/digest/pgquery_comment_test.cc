// Comment bodies collected by the digester (pgsql dialect, double quotes as
// identifiers) against the C_COMMENT tokens of PostgreSQL's own scanner
// (libpg_query) over the SQL files Debian's PostgreSQL packages ship, one
// statement at a time. The digester's rules differ from PostgreSQL's scanner
// on purpose in a few places; a statement that differs must show one of
// those causes (ExpectedDifference), anything else fails.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comment_oracle.h"
#include "core/digest/digest.h"
#include "digest_case.h"

#ifdef RZA_HAVE_PG_QUERY
#include <pg_query.h>
#endif

namespace rza::core::digest::testing {
namespace {

#ifdef RZA_HAVE_PG_QUERY
struct Token {
  std::int64_t start, end, kind;
};

// Reads a protobuf varint at p (advancing it).
std::uint64_t Varint(const std::uint8_t*& p, const std::uint8_t* end) {
  // Each byte carries seven payload bits, least significant group first, and a clear top bit ends
  // the number. Example: bytes 0xAC 0x02 give 0x2C | (2 << 7) = 300. The shift limit and the end
  // pointer stop a run of set top bits from reading past 64 bits or past the buffer.
  std::uint64_t v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    std::uint8_t b = *p++;
    v |= std::uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) break;
  }
  return v;
}

// Decodes ScanResult { repeated ScanToken tokens = 2; } with
// ScanToken { start = 1; end = 2; token = 4; keyword_kind = 5; }.
std::vector<Token> Decode(const std::uint8_t* p, const std::uint8_t* end) {
  // Only top-level field 2 becomes a Token. Any other field is skipped: a wire type 0 field by
  // reading its varint, any other by reading a length and jumping over that many bytes. Inside a
  // token every value is read as a varint, and fields other than 1, 2 and 4 are dropped, so
  // keyword_kind never reaches the Token.
  std::vector<Token> out;
  while (p < end) {
    std::uint64_t key = Varint(p, end);
    if ((key & 7) == 0) {
      Varint(p, end);
      continue;
    }
    std::uint64_t len = Varint(p, end);
    const std::uint8_t* sub = p;
    p += len;
    if ((key >> 3) != 2) continue;
    Token t{0, 0, 0};
    while (sub < p) {
      std::uint64_t k = Varint(sub, p);
      std::uint64_t v = Varint(sub, p);
      switch (k >> 3) {
        case 1:
          t.start = static_cast<std::int64_t>(v);
          break;
        case 2:
          t.end = static_cast<std::int64_t>(v);
          break;
        case 4:
          t.kind = static_cast<std::int64_t>(v);
          break;
        default:
          break;
      }
    }
    out.push_back(t);
  }
  return out;
}

constexpr std::int64_t kSemicolon = 59;
constexpr std::int64_t kCComment = 276;

bool Contains(std::string_view s, std::string_view what) { return s.find(what) != s.npos; }

// The causes of a difference that the digester's rules bring on purpose.
const char* ExpectedDifference(std::string_view stmt, const std::vector<std::string>& bodies) {
  // The checks run in this order and the first match names the cause, so a statement with several
  // causes reports only the first.
  for (const auto& b : bodies) {
    if (Contains(b, "/*")) return "nested comment (PostgreSQL nests, the digester does not)";
    if (!b.empty() && b[0] == '!') return "/*! is an executable comment for the digester";
  }
  // Example: "a--b" matches because the byte after "--" is 'b', which is above 0x20. "a-- b" does
  // not match.
  for (std::size_t k = 0; k + 2 < stmt.size(); ++k) {
    if (stmt[k] == '-' && stmt[k + 1] == '-' && static_cast<unsigned char>(stmt[k + 2]) > 0x20)
      return "\"--\" without a following blank is no comment for the digester";
  }
  for (std::size_t k = 0; k + 1 < stmt.size(); ++k) {
    if (stmt[k] == '\\' && (stmt[k + 1] == '\'' || stmt[k + 1] == '"'))
      return "a backslash escapes a quote for the digester";
  }
  // The loop starts at 1 so that stmt[k - 1] exists. A "$" after a letter, digit or underscore, as
  // in "a$1", counts.
  for (std::size_t k = 1; k < stmt.size(); ++k) {
    auto prev = static_cast<unsigned char>(stmt[k - 1]);
    if (stmt[k] == '$' && (std::isalnum(prev) || prev == '_'))
      return "\"$\" inside an identifier opens a dollar quote for the digester";
  }
  return nullptr;
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root = "/usr/share/postgresql";
  if (!std::filesystem::is_directory(root)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".sql") files.push_back(e.path());
  }
  // Sorting puts the files, and so the failures, in the same order on every run.
  std::sort(files.begin(), files.end());
  return files;
}
#endif

TEST(CommentOracle, PostgresScannerOverDebianSqlFiles) {
#ifndef RZA_HAVE_PG_QUERY
  GTEST_SKIP() << "libpg_query (Debian libpg-query-dev) is not installed";
#else
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no SQL files under /usr/share/postgresql (postgresql-15)";
  SettingsGuard guard;
  SetMaxDigestLen(-1);
  int statements = 0, withComments = 0, expected = 0;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PgQueryScanResult scan = pg_query_scan(text.c_str());
    // A file the scanner rejects gives no tokens to compare with, so it is skipped.
    if (scan.error) {
      pg_query_free_scan_result(scan);
      continue;
    }
    auto* data = reinterpret_cast<const std::uint8_t*>(scan.pbuf.data);
    std::vector<Token> tokens = Decode(data, data + scan.pbuf.len);
    pg_query_free_scan_result(scan);

    std::int64_t from = 0;
    std::vector<std::string> bodies;
    // Checks the text from `from` up to `to` against the comment bodies gathered since the last
    // check. It then clears them and moves `from` to `to`, so each byte of the file falls in
    // exactly one statement.
    auto check = [&](std::int64_t to) {
      std::string stmt =
          text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
      ++statements;
      auto want = JoinBodies(bodies);
      if (want) ++withComments;
      std::string buf = stmt;
      auto got = Digest(buf, kKeepComments | kPgsql | kAnsiQuotes).comments;
      // A difference counts as expected only when ExpectedDifference finds a cause. That count is
      // printed but never checked.
      if (got != want) {
        const char* why = ExpectedDifference(stmt, bodies);
        if (why) {
          ++expected;
        } else {
          ADD_FAILURE() << path << " at byte " << from << ": digester " << got.value_or("(none)")
                        << "\nscanner " << want.value_or("(none)")
                        << "\nstatement: " << stmt.substr(0, 400);
        }
      }
      bodies.clear();
      from = to;
    };
    for (const auto& t : tokens) {
      if (t.kind == kCComment) {
        bodies.push_back(text.substr(static_cast<std::size_t>(t.start + 2),
                                     static_cast<std::size_t>(t.end - t.start - 4)));
      } else if (t.kind == kSemicolon) {
        // The semicolon stays in this statement, and a comment after it belongs to the next one.
        check(t.end);
      }
    }
    // Text after the last semicolon, or a whole file with no semicolon, is checked as one final
    // statement.
    if (from < static_cast<std::int64_t>(text.size()))
      check(static_cast<std::int64_t>(text.size()));
  }
  pg_query_exit();
  std::printf("statements %d, with comments %d, expected differences %d\n", statements,
              withComments, expected);
  // Guards against a run that compares almost nothing, such as a nearly empty corpus or a decoder
  // that finds no comment tokens.
  EXPECT_GT(withComments, 50);
#endif
}

}  // namespace
}  // namespace rza::core::digest::testing
