// The digester's behaviour as one table of (flags, limit, input) ->
// (digest, verb, tags, comments, truncated).

#include <vector>

#include "core/digest/divoz/divoz.h"
#include "digest_case.h"

namespace rza::core::digest::testing {
namespace {

const std::optional<std::string> kNone;

std::vector<Case> Cases() {
  return {
      // Blanks, literals, words, operators.
      {0,
       -1,
       "  SELECT  *\n FROM t WHERE a = 'x' AND b = 2",
       "select * from t where a=? and b=?",
       "select",
       {},
       kNone,
       false},
      {0, -1, "select 5-3, -4, a -1", "select ?-?, ?, a ?", "select", {}, kNone, false},
      {0, -1, "where a = NULL", "where a=?", "where", {}, kNone, false},
      {0, -1, "a != b and x := 1 and y <= 2", "a!=b and x:=? and y<=?", "a", {}, kNone, false},
      {0, -1, "select t . c from t", "select t.c from t", "select", {}, kNone, false},
      {0,
       -1,
       "select abc123, deadbeef1, table_2016, tbl_ab12, t1 from x",
       "select ?, ?, table_?, tbl_?, t? from x",
       "select",
       {},
       kNone,
       false},
      {0, -1, "select 12abc, 0x1F, 1e5, -12.5e+3", "select ?, ?, ?, ?", "select", {}, kNone, false},
      {0, -1, "select 'it''s', 'a' 'b', 'a\\'b' x", "select ?, ?, ? x", "select", {}, kNone, false},
      // Comments.
      {0, -1, "a /* c */ b", "a b", "a", {}, kNone, false},
      {0, -1, "a/**/b", "ab", "ab", {}, kNone, false},
      {0, -1, "a -- c\nb", "a b", "a", {}, kNone, false},
      {0, -1, "x --y", "x --y", "x", {}, kNone, false},
      {0, -1, "select 1 /*", "select ?", "select", {}, kNone, false},
      {0, -1, "select 1 --", "select ?", "select", {}, kNone, false},
      {0, -1, "select 1 // c", "select ? // c", "select", {}, kNone, false},
      {0x4, -1, "select 1 // c\n, 2", "select ? , ?", "select", {}, kNone, false},
      {0,
       -1,
       "select /*! STRAIGHT_JOIN */ a",
       "select /*! straight_join */ a",
       "select",
       {},
       kNone,
       false},
      {0x800, -1, "SELECT /* one */ 1 /*two*/", "select ?", "select", {}, "/*  one two */", false},
      {0x800, -1, "select 1 /**/", "select ?", "select", {}, kNone, false},
      {0x800, -1, "select 1 /* abc", "select ?", "select", {}, "/*  abc */", false},
      // Tags.
      {0,
       -1,
       "select 1 /* app=Shop-Front user=42 */",
       "select ?",
       "select",
       {{"app", "shop_front"}, {"user", "42"}},
       kNone,
       false},
      {0x400,
       -1,
       "select 1 /* app=Shop-Front user=42 */",
       "select ?",
       "select",
       {{"app", "shop_"}},
       kNone,
       false},
      {0x200,
       -1,
       "select 1 /* User123=a session_abcdef=b */",
       "select ?",
       "select",
       {{"user_", "a"}, {"session_", "b"}},
       kNone,
       false},
      {0,
       -1,
       "select 1 /* a==1 */ /*=abc*/ /* x= y=2 */ /*a=*/",
       "select ?",
       "select",
       {{"y", "2"}},
       kNone,
       false},
      // MySQL.
      {0x1,
       -1,
       "select \"a\" \"b\", N'x', _utf8 'y', x'0A', b'01' # c\n",
       "select ?, ?, ?, ?, ?",
       "select",
       {},
       kNone,
       false},
      {0x1, -1, "select `Col1` from `t`", "select `col?` from `t`", "select", {}, kNone, false},
      {0x9, -1, "select \"Col1\" from t", "select \"col?\" from t", "select", {}, kNone, false},
      // PostgreSQL.
      {0x2, -1, "select $1, $$a b$$, $f$x$f$", "select $?, ?, ?", "select", {}, kNone, false},
      {0x2, -1, "select $f$x", "select ?", "select", {}, kNone, false},
      {0x2,
       -1,
       "START_REPLICATION 0/16B1970 TIMELINE 1",
       "start_replication ? timeline ?",
       "start_replication",
       {},
       kNone,
       false},
      {0x2,
       -1,
       "START_REPLICATION SLOT s 0/0",
       "start_replication slot s ?/?",
       "start_replication",
       {},
       kNone,
       false},
      // CQL.
      {0x4,
       -1,
       "update t set f = false where id = f47ac10b-58cc-4372-a567-0e02b2c3d479",
       "update t set f=? where id=?",
       "update",
       {},
       kNone,
       false},
      {0x4,
       -1,
       "select 123e4567-e89b-12d3-a456-426614174000",
       "select ?-?-?-?-?",
       "select",
       {},
       kNone,
       false},
      // The rule turns the byte 4 from the end into "?": «untrue» gives «un?».
      {0x4, -1, "select untrue, true, null", "select un?, ?, ?", "select", {}, kNone, false},
      {0x4,
       -1,
       "select 'C:\\', '/* x', 'y' from t",
       "select ?, ?, ? from t",
       "select",
       {},
       kNone,
       false},
      {0x4,
       -1,
       "select \"My/*Col\" from t where a = $$x/*$$",
       "select \"my/*col\" from t where a=?",
       "select",
       {},
       kNone,
       false},
      {0x4, -1, "select 'a' 'b'", "select ? ?", "select", {}, kNone, false},
      // Limits and truncation.
      {0, 12, "select abcdefghij", "select", "select", {}, kNone, true},
      {0, 10, "select aaaa from bbbbbbbbbbbbbbbbbbbbbbbbbb", "select", "select", {}, kNone, true},
      {0,
       40,
       "select aaaa from bbbbbbbbbbbbbbbbbbbbbbb",
       "select aaaa from bbbbbbbbbbbbbbbbbbbbbbb",
       "select",
       {},
       kNone,
       false},
      {0x1, 9, "select `abcdefgh`", "select `", "select", {}, kNone, true},
      {0, -1, "", "", "", {}, kNone, false},
      {0x800, 0, "select /* c */ 1", "", "", {}, kNone, false},
      // Trim and verb.
      {0, -1, "select 1;; ", "select ?", "select", {}, kNone, false},
      {0, -1, "123", "?", "", {}, kNone, false},
      {0, -1, "/*!40101 SET x=1 */", "/*!? set x=? */", "", {}, kNone, false},
      {0, -1, "Abc\xc3\xa9", "abc\xc3\xa9", "", {}, kNone, false},
  };
}

TEST(DigestTable, Cases) {
  SettingsGuard guard;
  std::vector<char> buf;
  for (const auto& c : Cases()) {
    SCOPED_TRACE("input: " + c.input + " flags " + std::to_string(c.flags));
    Result r = RunCase(c, buf);
    EXPECT_EQ(r.DigestText(), c.digest);
    EXPECT_EQ(r.verb, c.verb);
    EXPECT_EQ(r.tags, c.tags);
    EXPECT_EQ(r.comments, c.comments);
    EXPECT_EQ(r.truncated, c.truncated);
  }
}

TEST(DigestTable, EmptyDigestIsAPrefixOfTheBuffer) {
  SettingsGuard guard;
  SetMaxDigestLen(0);
  std::string text = "select 1";
  Result r = Digest(text, 0);
  EXPECT_EQ(r.digest.data(), text.data());
  EXPECT_TRUE(r.digest.empty());
}

TEST(DigestTable, TagParametersReplaceDelimitersForOneCall) {
  SettingsGuard guard;
  std::vector<char> buf;
  Case c{0, -1, "select 1 /* a:x|b:y */", "select ?", "select", {}, kNone, false};
  const std::vector<std::string> two = {":|"};
  EXPECT_EQ(RunCase(c, buf, two).tags, (std::vector<Tag>{{"a", "x"}, {"b", "y"}}));
  for (const std::vector<std::string>& ignored :
       {std::vector<std::string>{":"}, std::vector<std::string>{":|x"}}) {
    EXPECT_TRUE(RunCase(c, buf, ignored).tags.empty());
  }
  EXPECT_EQ(CurrentSettings().tagDelimiters, "= ");
}

TEST(DigestTable, CqlEntryAddsTheDialect) {
  SettingsGuard guard;
  std::string a = "select 1 // x\n";
  std::string b = a;
  EXPECT_EQ(divoz::CustomDigest(std::span<char>(a.data(), a.size()), 0).DigestText(), "select ?");
  EXPECT_EQ(Digest(b, 0).DigestText(), "select ? // x");
}

TEST(DigestTable, WritesStayInsideTheLimitPlusLookAhead) {
  SettingsGuard guard;
  SetMaxDigestLen(8);
  std::string text =
      "select 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' x";
  const std::string tail = text.substr(8 + 63);
  Digest(text, 0x800);
  EXPECT_EQ(text.substr(8 + 63), tail);
}

}  // namespace
}  // namespace rza::core::digest::testing
