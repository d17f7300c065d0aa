// The digester's behaviour as one table of (flags, limit, input) ->
// (digest, verb, tags, comments, truncated).

#include <vector>

#include "core/digest/divoz/divoz.h"
#include "digest_case.h"

namespace rza::core::digest::testing {
namespace {

// Expected comments for every case that collects none; each entry expecting no comment text uses
// this empty optional.
const std::optional<std::string> kNone;
// The expected digest in SubqueryNestingIsCapped holds this many plus one "(select" openings, so
// the value has to follow the cap the digester applies; it is never passed to the code under test.
constexpr int kMaxSubqueryDepthForTest = 100;

// Builds the whole table afresh on each call. Each entry is {flags, limit, input, digest, verb,
// tags, comments, truncated} in the order of Case, with flags written as raw bits and a limit of
// -1 meaning the default length; the grouping comments inside name what each run of cases
// exercises.
std::vector<Case> Cases() {
  // Several entries fix edge outcomes: "where a in (b, c)" keeps "(bc?)", a limit of 10 on an
  // INSERT stops at the verb with truncated set, and a limit of 0 gives an empty digest and verb
  // even when comments are kept.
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
      // Lists.
      {0,
       -1,
       "select * from t where id in (1, 2, 3)",
       "select * from t where id in (?)",
       "select",
       {},
       kNone,
       false},
      {0,
       -1,
       "select * from t where id in ()",
       "select * from t where id in ()",
       "select",
       {},
       kNone,
       false},
      {0,
       -1,
       "where a in (select b from t where c = 1) and d = 2",
       "where a in (select b from t where c=?) and d=?",
       "where",
       {},
       kNone,
       false},
      {0,
       -1,
       "select * from (select a from b) t",
       "select * from (select a from b) t",
       "select",
       {},
       kNone,
       false},
      {0, -1, "where a in (X)", "where a in (X)", "where", {}, kNone, false},
      {0, -1, "where a in (b, c)", "where a in (bc?)", "where", {}, kNone, false},
      {0, -1, "where a in (NULL)", "where a in (?)", "where", {}, kNone, false},
      {0,
       -1,
       "insert into t values (1, 'a'), (2, 'b')",
       "insert into t values (?)",
       "insert",
       {},
       kNone,
       false},
      {0,
       -1,
       "select a from t order by field(id, 3, 1), name",
       "select a from t order by field(?), name",
       "select",
       {},
       kNone,
       false},
      {0x1,
       -1,
       "insert into t values (1),(2) on duplicate key update a = 1",
       "insert into t values (?), on duplicate key update a=?",
       "insert",
       {},
       kNone,
       false},
      {0, -1, "x in ((1,2),(3,4),(5,6))", "x in ((?,?),(?,?))", "x", {}, kNone, false},
      {0, -1, "select f(a)(a)(a)(b)", "select f(a)(b)", "select", {}, kNone, false},
      {0x800,
       -1,
       "where a in (/* c */ 1, 2) and b in (select 1 /* d */)",
       "where a in (?) and b in (select ?)",
       "where",
       {},
       "/*  c  d */",
       false},
      {0x2,
       -1,
       "select array[1, 2], array[[1,2],[3,4]], array['a','b']",
       "select array[?], array[?], array[]",
       "select",
       {},
       kNone,
       false},
      {0x2,
       -1,
       "where id in ($1, $2) and x in (($1), ($2))",
       "where id in (?) and x in (?)",
       "where",
       {},
       kNone,
       false},
      // INSERT stripping ends the digest early.
      {0x100,
       -1,
       "insert into t (a, b) values (1, 2)",
       "insert into t (...)",
       "insert",
       {},
       kNone,
       false},
      {0x100,
       -1,
       "insert into t values (1, 2, 3)",
       "insert into t values (...)",
       "insert",
       {},
       kNone,
       false},
      // "...)" needs five bytes from "(" within the limit: «insert into t values (1)» has
      // too few, so its digest ends with the "(".
      {0x100, -1, "insert into t values (1)", "insert into t values (", "insert", {}, kNone, false},
      {0x100, 16, "insert into t (a) values (1)", "insert into t (", "insert", {}, kNone, false},
      {0x100, 10, "insert into t (a) values (1)", "insert", "insert", {}, kNone, true},
      {0x100,
       -1,
       "insert into t set a = 1, b = 2",
       "insert into t set <columns>",
       "insert",
       {},
       kNone,
       false},
      {0x100, -1, "insert into t set a=1", "insert into t set", "insert", {}, kNone, false},
      // Finishing replacements.
      {0x1000,
       -1,
       "select a from t1 join t2 on t1.id = t2.id where x = 1",
       "select a from <tables: t?, t?> where x=?",
       "select",
       {},
       kNone,
       false},
      {0x1000,
       -1,
       "select * from (select a from b) t where c = 1",
       "select * from <tables: ...> where c=?",
       "select",
       {},
       kNone,
       false},
      {0x1000, -1, "select * from t", "select * from t", "select", {}, kNone, false},
      {0x1001,
       -1,
       "select * from `bbb` b join aaa on b.x = aaa.y where z = 1",
       "select * from <tables: `bbb`, aaa> where z=?",
       "select",
       {},
       kNone,
       false},
      {0x1001,
       -1,
       "select * from `b` join a where x = 1",
       "select * from `b` join a where x=?",
       "select",
       {},
       kNone,
       false},
      {0x4000,
       -1,
       "select a from t where bb = 1 and cc = 2 order by a",
       "select a from t where <conditions> order by a",
       "select",
       {},
       kNone,
       false},
      {0x4000,
       -1,
       "select a from t where b = 1 and c = 2 order by a",
       "select a from t where b=? and c=? order by a",
       "select",
       {},
       kNone,
       false},
      {0x4000,
       -1,
       "select a from t where b = 'some long literal'",
       "select a from t where <conditions>",
       "select",
       {},
       kNone,
       false},
      {0x10,
       -1,
       "select aaa, bbb, ccc from t",
       "select <columns> from t",
       "select",
       {},
       kNone,
       false},
      {0x10, -1, "select a, b from t", "select a, b from t", "select", {}, kNone, false},
      {0x10, -1, "select 1", "select", "select", {}, kNone, false},
      {0x10, -1, "select now()", "select now()", "select", {}, kNone, false},
      {0x10,
       -1,
       "explain select aaa, bbb, ccc from t",
       "explain select <columns> from t",
       "explain",
       {},
       kNone,
       false},
      {0x20,
       20,
       "select aaaaa, bbbbb, ccccc from t",
       "select <columns>",
       "select",
       {},
       kNone,
       true},
      {0x40,
       -1,
       "update t set aaa = 1, bbb = 2 where id = 3",
       "update t set <columns> where id=?",
       "update",
       {},
       kNone,
       false},
      {0x150,
       -1,
       "delete from t where aaa = 1 and bbb = 2",
       "delete from t where aaa=? and bbb=?",
       "delete",
       {},
       kNone,
       false},
      {0, -1, "(select 1)", "(select ?)", "select", {}, kNone, false},
      // Earlier replacements move the regions behind them.
      {0x4010,
       -1,
       "select aaa, bbb, ccc from t where bb = 1 and cc = 2 order by a",
       "select <columns> from t where <conditions> order by a",
       "select",
       {},
       kNone,
       false},
      {0x5000,
       -1,
       "select a from t1 join t2 on t1.id = t2.id where bb = 1 and cc = 2 order by a",
       "select a from <tables: t?, t?> where <conditions> order by a",
       "select",
       {},
       kNone,
       false},
      {0x40c0,
       -1,
       "update t set aaa = 1, bbb = 2 where bb = 1 and cc = 2 limit 1",
       "update t set <columns> where <conditions> limit ?",
       "update",
       {},
       kNone,
       false},
      // A line comment inside a value list hides a "/*" as in the main loop.
      {0x804,
       -1,
       "insert into t (a, b) values (1, // x /* y\n 'secret') /* real */",
       "insert into t (a, b) values (?)",
       "insert",
       {},
       "/*  real */",
       false},
      {0x800,
       -1,
       "insert into t (a, b) values (1, -- x /* y\n 'secret') /* real */",
       "insert into t (a, b) values (?)",
       "insert",
       {},
       "/*  real */",
       false},
      {0x804,
       -1,
       "insert into t (a) values ($$ /* secret $$) /* real */",
       "insert into t (a) values (?)",
       "insert",
       {},
       "/*  real */",
       false},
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

// Runs every table entry in one test, so SCOPED_TRACE prints the input and flags of a failing
// entry, and each field of Result is checked separately to show which part differs.
TEST(DigestTable, Cases) {
  // RunCase sets the maximum digest length for each entry, so the guard puts back the length that
  // was in force before the test.
  SettingsGuard guard;
  // Reused by every case; RunCase replaces its contents with exactly the input's bytes, and Digest
  // only gets a span of that size.
  std::vector<char> buf;
  for (const auto& c : Cases()) {
    SCOPED_TRACE("input: " + c.input + " flags " + std::to_string(c.flags));
    // The limit is set inside RunCase from c.limit, so no entry inherits the limit of the entry
    // before it.
    Result r = RunCase(c, buf);
    EXPECT_EQ(r.DigestText(), c.digest);
    EXPECT_EQ(r.verb, c.verb);
    // Tags compare in order, name and value both; PrintTo in digest_case.h prints them as
    // {name=value} when they differ.
    EXPECT_EQ(r.tags, c.tags);
    EXPECT_EQ(r.comments, c.comments);
    // truncated is expected only where the limit cut the text, as with "select abcdefghij" under a
    // limit of 12 giving just "select".
    EXPECT_EQ(r.truncated, c.truncated);
  }
}

// Stopwords come from the settings rather than from flags, so the test sets them directly and the
// guard removes them afterwards.
TEST(DigestTable, StopwordEndsTheDigest) {
  SettingsGuard guard;
  // Each entry pairs a word with a bool; the cases below only reach "union", since "limit" comes
  // after it in the first text and is absent from the second.
  MutableSettings().digestingStopwords = {{"union", true}, {"limit", false}};
  std::vector<char> buf;
  Case c{0x4000,
         -1,
         "select a from t where bb = 1 and cc = 2 union select b limit 1",
         "select a from t where <conditions>",
         "select",
         {},
         kNone,
         false};
  // The where clause still becomes "<conditions>", and nothing from "union" on reaches the digest.
  Result r = RunCase(c, buf);
  EXPECT_EQ(r.DigestText(), c.digest);
  // Inside a subquery the stopword itself is kept and the group is still closed with ")", while
  // the outer " and y = 1" after the subquery is gone.
  Case sub{0,
           -1,
           "select a from t where x in (select b from u union select c) and y = 1",
           "select a from t where x in (select b from u union)",
           "select",
           {},
           kNone,
           false};
  // buf is reused; RunCase refills it, so the second case does not see bytes the first call
  // rewrote.
  EXPECT_EQ(RunCase(sub, buf).DigestText(), sub.digest);
}

// Nesting past the cap ends the digest where the cap is reached, as a
// stopword would, instead of recursing once per level.
TEST(DigestTable, SubqueryNestingIsCapped) {
  SettingsGuard guard;
  std::string text;
  // The opening and closing runs are built separately, so the text is one balanced nest of 50000
  // subqueries around "1".
  for (int k = 0; k < 50000; ++k) text += "(select ";
  text += "1";
  for (int k = 0; k < 50000; ++k) text += ")";
  // This comment lies after the cap point, so the expected nullopt below shows that ending the
  // digest at the cap also ends comment collection.
  text += " /* after */";
  // This overload works on the string itself rather than a sized copy, which is why later tests
  // digest copies of their texts.
  Result r = Digest(text, kKeepComments);
  std::string want;
  // k runs from 0 to kMaxSubqueryDepthForTest inclusive, so the expected digest holds 101
  // openings: "(select (select ... (select".
  for (int k = 0; k <= kMaxSubqueryDepthForTest; ++k) want += "(select ";
  // The digest ends right after the last "(select" with no blank, and no "?" or ")" follows,
  // because the text past the cap is not digested.
  want.pop_back();
  EXPECT_EQ(r.DigestText(), want);
  EXPECT_EQ(r.comments, std::nullopt);
}

// With a limit of 0 the digest is empty, yet its view still starts at the input's first byte, so
// callers can take data() as the buffer start in every case.
TEST(DigestTable, EmptyDigestIsAPrefixOfTheBuffer) {
  SettingsGuard guard;
  SetMaxDigestLen(0);
  std::string text = "select 1";
  Result r = Digest(text, 0);
  EXPECT_EQ(r.digest.data(), text.data());
  EXPECT_TRUE(r.digest.empty());
}

// A tagParams entry replaces the tag delimiters for one Digest call only; all table cases run with
// the default.
TEST(DigestTable, TagParametersReplaceDelimitersForOneCall) {
  SettingsGuard guard;
  std::vector<char> buf;
  Case c{0, -1, "select 1 /* a:x|b:y */", "select ?", "select", {}, kNone, false};
  // The two characters of ":|" take the place of "=" and " ": ':' sits between a name and its
  // value and '|' between pairs, so "a:x|b:y" yields a=x and b=y.
  const std::vector<std::string> two = {":|"};
  EXPECT_EQ(RunCase(c, buf, two).tags, (std::vector<Tag>{{"a", "x"}, {"b", "y"}}));
  // An entry of one or three characters is not used; with the default "= " nothing in "a:x|b:y"
  // forms a tag, so the result is empty.
  for (const std::vector<std::string>& ignored :
       {std::vector<std::string>{":"}, std::vector<std::string>{":|x"}}) {
    EXPECT_TRUE(RunCase(c, buf, ignored).tags.empty());
  }
  // The call-scoped delimiters leave the stored setting at its default "=" followed by a blank.
  EXPECT_EQ(CurrentSettings().tagDelimiters, "= ");
}

// The relay's call reads no column-strip expression: an INSERT or SET keeps
// its later comments even when the expressions would end the digest early.
TEST(DigestTable, CommentExtractionIgnoresStripExpressions) {
  // The pattern "." matches any column name, so the column-strip expressions now apply to every
  // INSERT column list and SET below.
  SettingsGuard guard;
  ASSERT_TRUE(SetColumnStripRegexp(".", {}).ok());
  const std::string insert = "insert into t (a) values (1) /* keep */";
  const std::string set = "insert into t set a = 1 /* keep */";
  for (const auto& text : {insert, set}) {
    std::string copy = text;
    // With the expressions active, Digest ends the INSERT before its trailing comment, so even
    // with comments kept it returns none, while ExtractComments on the next line still finds it.
    EXPECT_EQ(Digest(copy, kKeepComments | kDivoz).comments, std::nullopt) << text;
    EXPECT_EQ(ExtractComments(text), "/*  keep */") << text;
  }
  std::string copy = insert;
  // Flags 0 still strip here, which shows the early end comes from the expression set above and
  // not from a flag.
  EXPECT_EQ(Digest(copy, 0).DigestText(), "insert into t (...)");
  copy = insert;
  // DigestWithoutStripRegexps skips the expressions and gives the ordinary list digest, with the
  // value folded to "?".
  EXPECT_EQ(DigestWithoutStripRegexps(copy, 0).DigestText(), "insert into t (a) values (?)");
}

// divoz::CustomDigest treats "//" as a line comment and drops it, as flag 0x4 does in the table,
// while plain Digest with flags 0 keeps "// x" as text, matching the table case "select 1 // c".
TEST(DigestTable, CqlEntryAddsTheDialect) {
  SettingsGuard guard;
  // The trailing newline ends the line comment; two copies are needed because each call rewrites
  // its own string.
  std::string a = "select 1 // x\n";
  std::string b = a;
  EXPECT_EQ(divoz::CustomDigest(std::span<char>(a.data(), a.size()), 0).DigestText(), "select ?");
  EXPECT_EQ(Digest(b, 0).DigestText(), "select ? // x");
}

TEST(DigestTable, WritesStayInsideTheLimitPlusLookAhead) {
  SettingsGuard guard;
  // A limit of 8 against a literal far longer than that, so the scan has to read past the limit to
  // find where the literal ends.
  SetMaxDigestLen(8);
  std::string text =
      "select 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' x";
  // Bytes from offset 8 + 63 on are saved before the call; writes may reach only the limit plus 63
  // bytes of look-ahead, so everything after must come back unchanged.
  const std::string tail = text.substr(8 + 63);
  // Only the effect on text matters here; the Result is discarded.
  Digest(text, 0x800);
  EXPECT_EQ(text.substr(8 + 63), tail);
}

}  // namespace
}  // namespace rza::core::digest::testing
