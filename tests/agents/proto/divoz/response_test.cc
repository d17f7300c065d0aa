// The response decoders: decoded values, the Rows and Prepared walks, type
// options, and every debug line.

#include "agents/proto/divoz/response.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/proto/divoz/registry.h"
#include "support.h"

namespace rza::agents::proto::divoz {
namespace {

using testing::Body;
using ::testing::ElementsAre;
using testing::Frame;
using ::testing::IsEmpty;
using testing::LogRecorder;

// A Rows result's body (kind included) up to and with the metadata flags and column count.
Body Rows(int32_t flags, int32_t cols) { return Body().Int(2).Int(flags).Int(cols); }

// Feeds hand-built response bodies to each response decoder and checks the variant it returns: a
// typed value such as dtError, dtResult or dtAuthSuccess when the body decodes, std::monostate
// when it is refused, plus the exact debug lines logged. The RESULT cases cover the kinds without
// a body, SET_KEYSPACE, the Rows metadata walk and the Prepared walk. In those walks, a body cut
// after the counts still yields a value holding what was read before the error.
// readRowValueTypeOption is checked on its own for the bytes it consumes, its error text and its
// nesting cap. The auth responses are checked to log only lengths, or the authenticator class with
// its log level.
TEST(ErrorResponseTest, CodeAndMessage) {
  LogRecorder rec;
  // Bytes after the message are ignored, and a decoded error logs nothing.
  auto ok = procError(Frame(Body().Int(0x2200).Str("unconfigured table").Raw("extra"), 3));
  ASSERT_TRUE(std::holds_alternative<dtError>(ok));
  EXPECT_EQ(std::get<dtError>(ok).code, 0x2200u);
  EXPECT_EQ(std::get<dtError>(ok).ts, testing::kT0);
  EXPECT_THAT(rec.Texts(), IsEmpty());

  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    std::string line;
  };
  // Each refusal logs the stream, the code read so far and the read error. A negative code is
  // refused with <nil>. Once the code is read, the number after the slash is the count of bytes
  // left after it: 0 for a bare code, and 5 for a two-byte length plus three bytes.
  const std::vector<Case> cases = {
      {"negative code", Body().Int(-1).Str("x"), "!!!!! procError 3 -1 ERR:<nil>"},
      {"no code", Body().Raw("ab"), "!!!!! procError 3 0 ERR:EOF"},
      {"code only", Body().Int(0x1000), "!!!!! procError 3 4096 0/0 ERR:EOF"},
      {"cut message", Body().Int(0x1000).Short(9).Raw("abc"), "!!!!! procError 3 4096 0/5 ERR:EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(procError(Frame(c.body, 3))));
    EXPECT_THAT(rec.Texts(), ElementsAre(c.line));
  }
}

TEST(ResultResponseTest, KindsWithoutBody) {
  LogRecorder rec;
  // Kinds 1 and 5 decode from the kind alone and ignore the bytes after it. The frame's warning
  // count is copied into the result.
  for (int32_t kind : {1, 5}) {
    auto f = Frame(Body().Int(kind).Raw("anything"), 2);
    f.warnings = 3;
    auto v = procResult(f);
    ASSERT_TRUE(std::holds_alternative<dtResult>(v));
    const auto& r = std::get<dtResult>(v);
    EXPECT_EQ(r.kind, kind);
    EXPECT_EQ(r.warnings, 3u);
    EXPECT_EQ(r.ts, testing::kT0);
    EXPECT_EQ(r.db, "");
    EXPECT_EQ(r.rowCount, 0u);
  }
  // Kinds 0, 6 and -1 are refused and log the kind with <nil>. A two-byte body too short for the
  // kind logs 0 with EOF.
  for (int32_t kind : {0, 6, -1}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(procResult(Frame(Body().Int(kind), 2))));
  }
  EXPECT_TRUE(std::holds_alternative<std::monostate>(procResult(Frame(Body().Short(1), 2))));
  EXPECT_THAT(
      rec.Texts(),
      ElementsAre("!!!!! procResult stream=2 0 ERR:<nil>", "!!!!! procResult stream=2 6 ERR:<nil>",
                  "!!!!! procResult stream=2 -1 ERR:<nil>", "!!!!! procResult stream=2 0 ERR:EOF"));
}

TEST(ResultResponseTest, SetKeyspace) {
  LogRecorder rec;
  // Kind 3 must be followed by exactly one string, which becomes db. A trailing byte refuses with
  // <nil>, a cut string refuses with EOF, and a successful decode logs the keyspace with its
  // newline escaped.
  auto v = procResult(Frame(Body().Int(3).Str("shop"), 2));
  ASSERT_TRUE(std::holds_alternative<dtResult>(v));
  EXPECT_EQ(std::get<dtResult>(v).db, "shop");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      procResult(Frame(Body().Int(3).Str("shop").Raw("x"), 2))));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(procResult(Frame(Body().Int(3).Short(9), 2))));
  procResult(Frame(Body().Int(3).Str("a\nb"), 2));
  EXPECT_THAT(rec.Texts(),
              ElementsAre("!!!!! USE keyspace shop", "!!!!! procResult stream=2 USE ERR:<nil>",
                          "!!!!! procResult stream=2 USE ERR:EOF", "!!!!! USE keyspace a\\nb"));
}

// When value is false, procResult must return monostate, and db and rows go unchecked; lines is
// compared in both cases.
struct RowsCase {
  const char* name;
  std::vector<uint8_t> body;
  bool value;  // false: decodes to nothing
  std::string db;
  uint64_t rows;
  std::vector<std::string> lines;
};

// Every case uses stream 5 and gets a fresh recorder, so lines holds only that case's output.
void RunRows(const std::vector<RowsCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder rec;
    auto v = procResult(Frame(c.body, 5));
    ASSERT_EQ(std::holds_alternative<dtResult>(v), c.value);
    if (c.value) {
      const auto& r = std::get<dtResult>(v);
      EXPECT_EQ(r.kind, kResultRows);
      EXPECT_EQ(r.db, c.db);
      EXPECT_EQ(r.rowCount, c.rows);
    }
    EXPECT_EQ(rec.Texts(), c.lines);
  }
}

// Only flags and the column count can refuse a Rows result: flags 8, a count of zero or below, or
// too few bytes to read either. Past that point, a cut field or an unsupported type still yields a
// value with rowCount 0. Its line names the field and the column index where the walk stopped,
// such as globalTableSpec1 for the keyspace, ksname1 for the second column's keyspace, or type0
// with the unsupported code in hex. db is set only from the global table spec, never from
// per-column specs.
TEST(RowsResultTest, Walk) {
  // Appends one column spec: its name string followed by a type option given as one short.
  const auto col = [](Body b, const char* name, uint16_t type) { return b.Str(name).Short(type); };
  // Flag 4 skips the column specs and goes straight to the row count, and flag 2 first reads a
  // paging long string, which may be null. A negative row count keeps the value but leaves
  // rowCount at 0.
  RunRows({
      {"global table spec",
       col(col(Rows(1, 2).Str("shop").Str("users"), "id", 9), "n", 0x0D).Int(3),
       true,
       "shop",
       3,
       {}},
      {"per-column specs", col(Rows(0, 1).Str("ks1").Str("t"), "c", 9).Int(2), true, "", 2, {}},
      {"paging state",
       col(Rows(3, 1).Long("pg").Str("ks").Str("t"), "c", 9).Int(4),
       true,
       "ks",
       4,
       {}},
      {"null paging state",
       col(Rows(3, 1).Int(-1).Str("ks").Str("t"), "c", 9).Int(4),
       true,
       "ks",
       4,
       {}},
      {"no metadata with global bit", Rows(5, 7).Int(9), true, "", 9, {}},
      {"no metadata and paging", Rows(6, 2).Long("p").Int(1), true, "", 1, {}},
      {"flags 8", Rows(8, 1), false, "", 0, {"!!!!! procResult stream=5 ROWS 8 ERR:<nil>"}},
      {"no flags",
       Body().Int(2).Short(0),
       false,
       "",
       0,
       {"!!!!! procResult stream=5 ROWS 0 ERR:EOF"}},
      {"no columns", Rows(1, 0), false, "", 0, {"!!!!! procResult stream=5 ROWS 1 0 ERR:<nil>"}},
      {"negative columns",
       Rows(1, -3),
       false,
       "",
       0,
       {"!!!!! procResult stream=5 ROWS 1 -3 ERR:<nil>"}},
      {"cut column count",
       Body().Int(2).Int(1).Short(0),
       false,
       "",
       0,
       {"!!!!! procResult stream=5 ROWS 1 0 ERR:EOF"}},
      {"cut paging state",
       Rows(2, 1).Int(10).Raw("abc"),
       true,
       "",
       0,
       {"!!!!! procResult stream=5 ROWS 2 1 hasMorePages ERR:EOF"}},
      {"cut keyspace",
       Rows(1, 1).Short(10),
       true,
       "",
       0,
       {"!!!!! procResult stream=5 ROWS 1 1 globalTableSpec1 ERR:EOF"}},
      {"cut table",
       Rows(1, 1).Str("shop"),
       true,
       "",
       0,
       {"!!!!! procResult stream=5 ROWS 1 1 globalTableSpec2 ERR:EOF"}},
      {"cut column keyspace",
       col(Rows(0, 2).Str("k").Str("t"), "a", 9),
       true,
       "",
       0,
       {"!!!!! procResult stream=5 ROWS 0 2 ksname1 ERR:EOF"}},
      {"cut column table",
       Rows(0, 1).Str("k"),
       true,
       "",
       0,
       {"!!!!! procResult stream=5 ROWS 0 1 tablename0 ERR:EOF"}},
      {"cut column name",
       Rows(1, 1).Str("k").Str("t"),
       true,
       "k",
       0,
       {"!!!!! procResult stream=5 ROWS 1 1 name0 ERR:EOF"}},
      {"user-defined type",
       col(Rows(1, 1).Str("k").Str("t"), "u", 0x30).Int(1),
       true,
       "k",
       0,
       {"!!!!! procResult stream=5 ROWS 1 1 type0 ERR:unsupported colType 30"}},
      {"type 0x0A",
       col(Rows(1, 1).Str("k").Str("t"), "u", 0x0A).Int(1),
       true,
       "k",
       0,
       {"!!!!! procResult stream=5 ROWS 1 1 type0 ERR:unsupported colType a"}},
      {"no row count",
       col(Rows(1, 1).Str("k").Str("t"), "c", 9),
       true,
       "k",
       0,
       {"!!!!! procResult stream=5 ROWS 1 1 rowsCount=0 ERR:EOF"}},
      {"negative row count",
       col(Rows(1, 1).Str("k").Str("t"), "c", 9).Int(-2),
       true,
       "k",
       0,
       {"!!!!! procResult stream=5 ROWS 1 1 rowsCount=-2 ERR:<nil>"}},
      // A column count far beyond the body ends at the first missing column.
      {"huge column count",
       col(Rows(1, INT32_MAX).Str("k").Str("t"), "c", 9),
       true,
       "k",
       0,
       {"!!!!! procResult stream=5 ROWS 1 2147483647 name1 ERR:EOF"}},
  });
}

// n is the number of bytes consumed: 2 for a plain type, 2 + 2 + name length for custom (17 for a
// 13-byte class name), and for collections and tuples the id plus every nested option. For
// example, tuple<int,custom "c"> is 2 + 2 + 2 + (2 + 2 + 1) = 11. Any failure gives n 0 and an
// error: an unsupported id in hex, or EOF for a cut body.
TEST(RowsResultTest, TypeOptions) {
  struct Case {
    const char* name;
    std::vector<uint8_t> option;
    size_t n;  // 0: fails
    std::string err;
  };
  const std::vector<Case> cases = {
      {"int", Body().Short(9), 2, ""},
      {"tinyint", Body().Short(0x14), 2, ""},
      {"custom", Body().Short(0).Str("org.example.T"), 17, ""},
      {"list<int>", Body().Short(0x20).Short(9), 4, ""},
      {"set<list<text>>", Body().Short(0x22).Short(0x20).Short(0x0D), 6, ""},
      {"map<text,bigint>", Body().Short(0x21).Short(0x0D).Short(2), 6, ""},
      {"tuple<int,custom>", Body().Short(0x31).Short(2).Short(9).Short(0).Str("c"), 11, ""},
      {"empty tuple", Body().Short(0x31).Short(0), 4, ""},
      {"udt", Body().Short(0x30).Str("ks"), 0, "unsupported colType 30"},
      {"0x15", Body().Short(0x15), 0, "unsupported colType 15"},
      {"0xffff", Body().Short(0xffff), 0, "unsupported colType ffff"},
      {"map missing its value", Body().Short(0x21).Short(0x0D), 0, "EOF"},
      {"map of udt", Body().Short(0x21).Short(0x0D).Short(0x30), 0, "unsupported colType 30"},
      {"cut custom", Body().Short(0).Short(5).Raw("ab"), 0, "EOF"},
      {"tuple cut", Body().Short(0x31).Short(3).Short(9), 0, "EOF"},
      {"one byte", Body().Raw("\x00", 1), 0, "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readRowValueTypeOption(c.option);
    EXPECT_EQ(r.n, c.n);
    EXPECT_EQ(r.err ? r.err.text() : "", c.err);
  }
}

// list<list<...<int>>> with `depth` options in all.
std::vector<uint8_t> NestedList(size_t depth) {
  std::vector<uint8_t> b;
  b.reserve(2 * depth);
  // Each outer level is the list id written as bytes 00 20, and the innermost level is 00 09, so
  // depth options take exactly 2 * depth bytes.
  for (size_t i = 1; i < depth; ++i) b.insert(b.end(), {0x00, 0x20});
  b.insert(b.end(), {0x00, 0x09});
  return b;
}

TEST(RowsResultTest, TypeOptionDepthIsCapped) {
  auto deepest = readRowValueTypeOption(NestedList(kMaxTypeOptionDepth));
  // Exactly kMaxTypeOptionDepth levels still decode and consume every byte; one more level fails
  // with n 0.
  EXPECT_FALSE(deepest.err);
  EXPECT_EQ(deepest.n, 2u * kMaxTypeOptionDepth);
  auto over = readRowValueTypeOption(NestedList(kMaxTypeOptionDepth + 1));
  EXPECT_EQ(over.err.text(), "colType nested deeper than 64");
  EXPECT_EQ(over.n, 0u);

  // A peer's million levels cost a bounded recursion and one debug line.
  std::vector<uint8_t> body = Rows(1, 1).Str("k").Str("t").Str("c");
  auto nested = NestedList(1'000'000);
  body.insert(body.end(), nested.begin(), nested.end());
  // The type error ends the walk before the trailing row count is read, so the value keeps db k
  // and rowCount 0.
  RunRows({{"a million levels",
            Body().Raw({reinterpret_cast<const char*>(body.data()), body.size()}).Int(1),
            true,
            "k",
            0,
            {"!!!!! procResult stream=5 ROWS 1 1 type0 ERR:colType nested deeper than 64"}}});
}

// Builds a Prepared result: kind 4, the id as short bytes, then metadata flags, column count and
// key count as ints.
Body Prepared(std::string_view id, int32_t flags, int32_t cols, int32_t pks) {
  return Body().Int(4).Str(id).Int(flags).Int(cols).Int(pks);
}

// A Prepared result is refused when its id is cut or empty, or when flags, column count or key
// count are missing or negative. After those reads, a cut key list or global spec still yields a
// value carrying the id. For a cut key list the line shows a position and the declared count, so a
// billion declared keys stop at the first missing one. db is set only once the global keyspace
// reads.
TEST(PreparedResultTest, Walk) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    bool value;
    std::string id, db;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"global spec",
       Prepared("ID", 1, 2, 2).Short(0).Short(1).Str("shop").Str("t").Str("c"),
       true,
       "ID",
       "shop",
       {}},
      {"no spec", Prepared("ID", 0, 0, 0), true, "ID", "", {}},
      {"empty id",
       Prepared("", 1, 0, 0),
       false,
       "",
       "",
       {"!!!!! procResult stream=6 PREPARE ERR:<nil>"}},
      {"cut id",
       Body().Int(4).Short(5).Raw("ab"),
       false,
       "",
       "",
       {"!!!!! procResult stream=6 PREPARE ERR:EOF"}},
      {"no flags",
       Body().Int(4).Str("ID"),
       false,
       "",
       "",
       {"!!!!! procResult stream=6 PREPARE 0 ERR:EOF"}},
      {"negative columns",
       Body().Int(4).Str("ID").Int(1).Int(-1),
       false,
       "",
       "",
       {"!!!!! procResult stream=6 PREPARE 1 -1 ERR:<nil>"}},
      {"no columns",
       Body().Int(4).Str("ID").Int(1),
       false,
       "",
       "",
       {"!!!!! procResult stream=6 PREPARE 1 0 ERR:EOF"}},
      {"negative keys",
       Prepared("ID", 1, 2, -5),
       false,
       "",
       "",
       {"!!!!! procResult stream=6 PREPARE 1 2 -5 ERR:<nil>"}},
      {"no keys",
       Body().Int(4).Str("ID").Int(1).Int(2),
       false,
       "",
       "",
       {"!!!!! procResult stream=6 PREPARE 1 2 0 ERR:EOF"}},
      {"cut in the keys",
       Prepared("ID", 1, 2, 3).Short(0).Short(1).Raw("\x00", 1),
       true,
       "ID",
       "",
       {"!!!!! procResult stream=6 PREPARE 1 2 3/3 ERR:EOF"}},
      {"a billion keys",
       Prepared("ID", 1, 2, 1'000'000'000).Short(0),
       true,
       "ID",
       "",
       {"!!!!! procResult stream=6 PREPARE 1 2 2/1000000000 ERR:EOF"}},
      {"cut keyspace",
       Prepared("ID", 1, 2, 0),
       true,
       "ID",
       "",
       {"!!!!! procResult stream=6 PREPARE 1 globalTableSpec1 ERR:EOF"}},
      {"cut table",
       Prepared("ID", 1, 2, 0).Str("ks"),
       true,
       "ID",
       "",
       {"!!!!! procResult stream=6 PREPARE 1 globalTableSpec2 ERR:EOF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder rec;
    // Stream 6 appears in every expected line, and each case records its own lines.
    auto v = procResult(Frame(c.body, 6));
    ASSERT_EQ(std::holds_alternative<dtResult>(v), c.value);
    if (c.value) {
      EXPECT_EQ(std::get<dtResult>(v).prepareID, c.id);
      EXPECT_EQ(std::get<dtResult>(v).db, c.db);
    }
    EXPECT_EQ(rec.Texts(), c.lines);
  }
}

// The known class logs at DEBUG. The fresh class logs at INFO the first time and is added to
// knownAuthClasses, so the second frame with it logs at DEBUG. Bytes after the class are shown as
// values ([5]), and a class length past the body logs malformed. None of these frames yields a
// value.
TEST(AuthResponseTest, Authenticate) {
  LogRecorder rec;
  const std::string known = "org.apache.cassandra.auth.PasswordAuthenticator";
  const std::string fresh = "org.example.auth.Fresh\x01";
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(procAuthenticate(Frame(Body().Str(known), 1))));
  procAuthenticate(Frame(Body().Str(fresh).Raw("\x05"), 1));
  procAuthenticate(Frame(Body().Str(fresh), 1));
  procAuthenticate(Frame(Body().Short(40).Raw("org"), 1));
  auto lines = rec.Take();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, "DEBUG");
  EXPECT_EQ(lines[0].text, "!!!!! procAuthenticate stream=1 class=[" + known + "] extra []");
  EXPECT_EQ(lines[1].level, "INFO");
  EXPECT_EQ(lines[1].text,
            "!!!!! procAuthenticate stream=1 class=[org.example.auth.Fresh\\x01] extra [5]");
  EXPECT_EQ(lines[2].level, "DEBUG");
  EXPECT_EQ(lines[3].text, "!!!!! procAuthenticate stream=1 malformed");
  // knownAuthClasses is shared between calls and guarded by knownAuthClassesMux, so it is read
  // here under that lock.
  std::lock_guard l(knownAuthClassesMux);
  EXPECT_TRUE(knownAuthClasses.contains(fresh));
}

TEST(AuthResponseTest, ChallengeAndSuccessShowOnlyTheirLength) {
  LogRecorder rec;
  // The logged size 16 is the 4-byte length prefix plus the 12 token bytes; the token text itself
  // never appears.
  auto secret = Body().Long("token-secret");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(procAuthChallenge(Frame(secret, 2))));
  auto ok = procAuthSuccess(Frame(secret, 3));
  ASSERT_TRUE(std::holds_alternative<dtAuthSuccess>(ok));
  EXPECT_TRUE(std::get<dtAuthSuccess>(ok).ok);
  // READY logs only its stream, SUPPORTED logs nothing, and only AUTH_SUCCESS yields a value.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(procReady(Frame({}, 4))));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(procSupported(Frame(secret, 5))));
  EXPECT_THAT(rec.Texts(),
              ElementsAre("!!!!! procAuthChallenge stream=2 16",
                          "!!!!! procAuthSuccess stream=3 16", "!!!!! procReady stream=4"));
}

}  // namespace
}  // namespace rza::agents::proto::divoz
