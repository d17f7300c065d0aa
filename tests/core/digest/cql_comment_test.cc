// The relay's comment extraction (ExtractComments) over the CQL statements in
// shared/corpora/cql, against a small CQL lexer written from the CQL grammar:
// '...' strings with '' escapes, "..." identifiers with "" escapes, $$...$$
// literals, "--" and "//" line comments, non-nesting /* */ comments.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comment_oracle.h"
#include "core/digest/digest.h"
#include "digest_case.h"

namespace rza::core::digest::testing {
namespace {

struct Lexed {
  std::vector<std::string> bodies;
  bool dashWithoutBlank = false;  // "--x": a comment in CQL, not for the digester
};

Lexed LexCql(std::string_view s) {
  Lexed out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto skipQuoted = [&](char q) {
    for (++i; i < n; ++i) {
      if (s[i] != q) continue;
      if (i + 1 < n && s[i + 1] == q) {
        ++i;
        continue;
      }
      ++i;
      return;
    }
  };
  while (i < n) {
    const char c = s[i];
    const char d = i + 1 < n ? s[i + 1] : '\0';
    if (c == '\'' || c == '"') {
      skipQuoted(c);
    } else if (c == '$' && d == '$') {
      auto close = s.find("$$", i + 2);
      i = close == s.npos ? n : close + 2;
    } else if ((c == '-' && d == '-') || (c == '/' && d == '/')) {
      if (c == '-' && i + 2 < n && static_cast<unsigned char>(s[i + 2]) > 0x20)
        out.dashWithoutBlank = true;
      auto nl = s.find('\n', i);
      i = nl == s.npos ? n : nl;
    } else if (c == '/' && d == '*') {
      auto close = s.find("*/", i + 2);
      out.bodies.emplace_back(s.substr(i + 2, (close == s.npos ? n : close) - i - 2));
      i = close == s.npos ? n : close + 2;
    } else {
      ++i;
    }
  }
  return out;
}

TEST(CommentOracle, CqlLexerOverCqlCorpus) {
  auto shared = SharedDir();
  if (!shared) GTEST_SKIP() << "shared/corpora not found beside the checkout";
  const auto root = *shared / "corpora/cql";
  SettingsGuard guard;
  SetMaxDigestLen(-1);
  int files = 0, withComments = 0, expected = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".cql") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    Lexed lexed = LexCql(text);
    auto want = JoinBodies(lexed.bodies);
    if (want) ++withComments;
    auto got = ExtractComments(text);
    if (got == want) continue;
    if (lexed.dashWithoutBlank) {
      ++expected;
      continue;
    }
    ADD_FAILURE() << e.path() << ": digester " << got.value_or("(none)") << "\nlexer "
                  << want.value_or("(none)");
  }
  std::printf("files %d, with block comments %d, expected differences %d\n", files, withComments,
              expected);
  EXPECT_GT(files, 100);
}

// The privacy case of comments-only mode: text inside literals is never
// taken for a comment, whatever the literal holds.
TEST(CommentOracle, LiteralsNeverOpenComments) {
  SettingsGuard guard;
  const std::string cases[] = {
      "INSERT INTO t (a, b, c) VALUES ('C:\\', '/* x', 'secret')",
      "INSERT INTO t (a) VALUES ($$ /* secret $$)",
      "SELECT \"odd/*name\" FROM t WHERE k = 'secret'",
      "UPDATE t SET a = 'it''s /* x' WHERE k = 'secret'",
      "SELECT * FROM t WHERE k IN ('/*', 'secret')",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(ExtractComments(text), std::nullopt) << text;
  }
  EXPECT_EQ(ExtractComments("SELECT '/*' /* real */ FROM t"), "/*  real */");
}

// Comments at the very edges of the text, and texts with no comment opener
// at all (which the extraction answers without a pass).
TEST(CommentOracle, CommentsAtTheEdges) {
  SettingsGuard guard;
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"/*a*/SELECT 1", "/* a */"},
      {"SELECT 1 /* abc", "/*  abc */"},
      {"SELECT 1/**/", std::nullopt},
      {"SELECT 1 /*", std::nullopt},
      {"SELECT 1 */ -- note", std::nullopt},
      {"SELECT 1 // /* note", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractComments(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace rza::core::digest::testing
