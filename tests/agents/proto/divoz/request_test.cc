// The request decoders: what they accept, what they keep, and their lines.

#include "agents/proto/divoz/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ident/ident.h"
#include "support.h"

namespace rza::agents::proto::divoz {
namespace {

using testing::Body;
using ::testing::ElementsAre;
using testing::Frame;
using ::testing::IsEmpty;
using testing::LogRecorder;

// Drives each client-request decoder on hand-built bodies and checks, per case, whether it accepts
// the frame, what pending state it leaves and the exact log lines LogRecorder captures. QUERY and
// PREPARE take the frame body over only on success, so a refused frame must still hold its bytes,
// while EXECUTE copies its statement id and leaves the body alone. STARTUP and AUTH_RESPONSE are
// always accepted and differ only in the state and line they leave. calcDuration is checked last
// for its one-microsecond fallback.
TEST(QueryRequestTest, ConsistencyChecks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    bool accepted;
    std::vector<std::string> lines;
  };
  // Only consistency 10 (LOCAL_ONE) passes, and bytes after it are allowed; 11 is refused as an
  // invalid payload. A consistency read failure logs the read error, which is EOF whether zero or
  // one of its two bytes remains. A bad text length refuses with no line at all.
  const std::vector<Case> cases = {
      {"LOCAL_ONE", Body().Long("SELECT 1").Short(10).Raw("\x00", 1), true, {}},
      {"above LOCAL_ONE",
       Body().Long("SELECT 1").Short(11),
       false,
       {"consistency error invalid payload"}},
      {"no consistency", Body().Long("SELECT 1"), false, {"consistency error EOF"}},
      {"half a consistency",
       Body().Long("SELECT 1").Raw("\x00", 1),
       false,
       {"consistency error EOF"}},
      {"negative text length", Body().Int(-1).Short(1), false, {}},
      {"text past the body", Body().Int(100).Raw("SELECT"), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder rec;
    auto f = Frame(c.body);
    auto r = procQuery(f);
    EXPECT_EQ(r.accepted, c.accepted);
    // A state exists exactly when the request is accepted, so an accepted query always has
    // something to pair with its response.
    EXPECT_EQ(r.state != nullptr, c.accepted);
    EXPECT_EQ(rec.Texts(), c.lines);
    // A refused request keeps its body.
    if (!c.accepted) {
      EXPECT_EQ(f.body, c.body);
    }
  }
}

TEST(QueryRequestTest, TakesTheBodyOverAndViewsTheText) {
  // Frame's second argument becomes the stream id, which shows up as req.stream.
  auto f = Frame(Body().Long("SELECT * FROM t WHERE k = 'x'").Short(1).Raw("values"), 9);
  // The buffer address is taken before the call; finding it again inside the state proves the
  // vector was moved, not copied.
  const uint8_t* data = f.body.data();
  auto r = procQuery(f);
  ASSERT_TRUE(r.accepted);
  EXPECT_TRUE(f.body.empty());
  auto* q = dynamic_cast<dtQuery*>(r.state.get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(AsText(q->text), "SELECT * FROM t WHERE k = 'x'");
  // The offset 4 skips the four-byte long-string length prefix, so the view starts at the text's
  // first character.
  EXPECT_EQ(q->text.data(), data + 4);  // a view into the body it now owns
  EXPECT_EQ(q->req.stream, 9);
  EXPECT_EQ(q->req.ts, testing::kT0);
}

// PREPARE digests during decoding: the comment is dropped, the text lowercased, spaces around =
// removed and the literal 5 becomes ?. queryID is IDFromString of that digest, and verb is its
// first word.
TEST(PrepareRequestTest, DigestsAtOnce) {
  auto f = Frame(Body().Long("SELECT a FROM t WHERE k = 5 /* app:web */"));
  auto r = procPrepare(f);
  ASSERT_TRUE(r.accepted);
  EXPECT_TRUE(f.body.empty());
  auto* p = dynamic_cast<dtPrepare*>(r.state.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->digest, "select a from t where k=?");
  EXPECT_EQ(p->queryID, core::ident::IDFromString("select a from t where k=?"));
  EXPECT_EQ(p->verb, "select");
  EXPECT_FALSE(p->truncated);
  EXPECT_TRUE(p->text.empty());  // full text is not captured by default
  EXPECT_EQ(p->req.ts, testing::kT0);
}

TEST(PrepareRequestTest, FullTextIsCopiedBeforeDigesting) {
  // CaptureQueryFulltext is a global flag. It is reset right after the call and before any ASSERT
  // can end the test, so later tests see the default.
  CaptureQueryFulltext = true;
  auto f = Frame(Body().Long("SELECT a FROM t WHERE k = 5"));
  auto r = procPrepare(f);
  CaptureQueryFulltext = false;
  ASSERT_TRUE(r.accepted);
  // The copy keeps the original casing and the literal 5, which proves it is taken before
  // digesting rewrites the text.
  EXPECT_EQ(dynamic_cast<dtPrepare&>(*r.state).text, "SELECT a FROM t WHERE k = 5");
}

// PREPARE accepts only a body that is exactly one non-empty long string. It refuses a trailing
// byte or flags, an empty or null text, and a cut text.
TEST(PrepareRequestTest, Refusals) {
  // One recorder spans every case, so the final IsEmpty shows that none of these refusals logs
  // anything, unlike QUERY's consistency errors.
  LogRecorder rec;
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
  };
  const std::vector<Case> cases = {
      {"byte after the text", Body().Long("SELECT 1").Raw("\x00", 1)},
      {"flags after the text", Body().Long("SELECT 1").Int(0)},
      {"empty text", Body().Long("")},
      {"null text", Body().Int(-1)},
      {"cut text", Body().Int(10).Raw("SELECT")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Frame(c.body);
    auto r = procPrepare(f);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.state, nullptr);
  }
  EXPECT_THAT(rec.Texts(), IsEmpty());
}

TEST(ExecuteRequestTest, CopiesTheStatementId) {
  // The id holds a zero byte in its middle, so a correct prepareID shows it is copied by its
  // short-bytes length. Bytes after the id are not examined.
  auto f = Frame(Body().Str(std::string("\x01\x00\xff", 3)).Short(4).Raw("rest"));
  auto body = f.body;
  auto r = procExecute(f);
  ASSERT_TRUE(r.accepted);
  auto& e = dynamic_cast<dtExecute&>(*r.state);
  EXPECT_EQ(e.prepareID, std::string("\x01\x00\xff", 3));
  EXPECT_EQ(e.reqTs, testing::kT0);
  EXPECT_EQ(f.body, body);  // the frame keeps its body

  // A zero-length id is still accepted and gives an empty prepareID.
  auto empty = Frame(Body().Short(0));
  auto r2 = procExecute(empty);
  ASSERT_TRUE(r2.accepted);
  EXPECT_EQ(dynamic_cast<dtExecute&>(*r2.state).prepareID, "");

  // The declared length is 5 but only two bytes follow, so the frame is refused.
  auto cut = Frame(Body().Short(5).Raw("ab"));
  EXPECT_FALSE(procExecute(cut).accepted);
}

TEST(HandshakeRequestTest, StartupAndOptions) {
  LogRecorder rec;
  auto ok = Frame(Body().Short(1).Str("CQL_VERSION").Str("3.0.0"), 1);
  auto r = procStartup(ok);
  EXPECT_TRUE(r.accepted);
  EXPECT_NE(dynamic_cast<dtStartup*>(r.state.get()), nullptr);
  // The map declares two pairs but the second has no value. STARTUP still accepts it, and its line
  // prints map[] with EOF, so pairs read before the failure are not shown.
  auto cut = Frame(Body().Short(2).Str("CQL_VERSION").Str("3.0.0").Str("COMPRESSION"), 2);
  auto r2 = procStartup(cut);
  EXPECT_TRUE(r2.accepted);
  EXPECT_NE(r2.state, nullptr);
  // The key holds a newline, which the line below expects escaped as \\n so the entry stays on one
  // log line.
  auto evil = Frame(Body().Short(1).Str("K\n[ERROR] forged").Str("v"), 3);
  procStartup(evil);
  EXPECT_THAT(rec.Texts(), ElementsAre("!!!!! STARTUP stream=1 map[CQL_VERSION:3.0.0] <nil>",
                                       "!!!!! STARTUP stream=2 map[] EOF",
                                       "!!!!! STARTUP stream=3 map[K\\n[ERROR] forged:v] <nil>"));

  // OPTIONS accepts only an empty body; a single byte makes it refuse.
  auto empty = Frame({});
  auto o = procOptions(empty);
  EXPECT_TRUE(o.accepted);
  EXPECT_NE(dynamic_cast<dtOptions*>(o.state.get()), nullptr);
  auto one = Frame({0});
  EXPECT_FALSE(procOptions(one).accepted);
}

// Every body is accepted and logs exactly one line, and no line may contain either password. Only
// a token of NUL, user, NUL, password with a non-empty user leaves a dtAuthResponse. Anything else
// leaves no state and logs the whole body size including the 4-byte prefix; for example, "byte
// after the token" logs 4 + 7 + 1 = 12.
TEST(AuthResponseRequestTest, TakesTheUserNeverThePassword) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    const char* user;  // nullptr: malformed
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"plain", Body().Long("\0cassandra\0s3cret"s), "cassandra"},
      {"empty password", Body().Long("\0bob\0"s), "bob"},
      {"authorization identity", Body().Long("admin\0bob\0pw"s), nullptr},
      {"null token", Body().Int(-1), nullptr},
      {"empty user", Body().Long("\0\0pw"s), nullptr},
      {"no second NUL", Body().Long("\0bob"s), nullptr},
      {"too short", Body().Long("\0b"s), nullptr},
      {"byte after the token", Body().Long("\0bob\0pw"s).Raw("x"), nullptr},
      {"cut token", Body().Int(20).Raw("\0bob\0pw"s), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder rec;
    auto f = Frame(c.body, 4);
    auto r = procAuthResponse(f);
    EXPECT_TRUE(r.accepted);
    auto lines = rec.Texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("s3cret"), std::string::npos);
    EXPECT_EQ(lines[0].find("pw"), std::string::npos);
    if (c.user) {
      ASSERT_NE(r.state, nullptr);
      EXPECT_EQ(dynamic_cast<dtAuthResponse&>(*r.state).user, c.user);
      EXPECT_EQ(lines[0], std::string("!!!!! procAuthResponse stream=4 user=[") + c.user + "]");
    } else {
      EXPECT_EQ(r.state, nullptr);
      EXPECT_EQ(lines[0], "!!!!! procAuthResponse stream=4 " + std::to_string(c.body.size()));
    }
  }
}

TEST(AuthResponseRequestTest, UserNameIsEscaped) {
  using namespace std::string_literals;
  LogRecorder rec;
  // The user holds a newline and an ESC sequence; both are escaped in the line, so the name cannot
  // break the line or add terminal codes.
  auto f = Frame(Body().Long("\0ev\nil\x1b[0m\0pw"s), 4);
  procAuthResponse(f);
  EXPECT_THAT(rec.Texts(), ElementsAre("!!!!! procAuthResponse stream=4 user=[ev\\nil\\x1b[0m]"));
}

// The result is the real gap only when both times are set, the response is not earlier and the gap
// lies between 1 µs and 1 s inclusive. Every other case gives 1 µs, including 999 ns and 1 s plus
// 1 ns.
TEST(CalcDurationTest, OneMicrosecondOutsideTheWindow) {
  using namespace std::chrono;
  const Time t = testing::kT0;
  struct Case {
    const char* name;
    Time req, rsp;
    nanoseconds want;
  };
  const std::vector<Case> cases = {
      {"no request time", kZeroTime, t, microseconds(1)},
      {"no response time", t, kZeroTime, microseconds(1)},
      {"999 ns", t, t + nanoseconds(999), microseconds(1)},
      {"1 us", t, t + microseconds(1), microseconds(1)},
      {"5 ms", t, t + milliseconds(5), milliseconds(5)},
      {"exactly 1 s", t, t + seconds(1), seconds(1)},
      {"1 s and 1 ns", t, t + seconds(1) + nanoseconds(1), microseconds(1)},
      {"response first", t + milliseconds(3), t, microseconds(1)},
      {"far apart", Time(nanoseconds(INT64_MIN)), Time(nanoseconds(INT64_MAX)), microseconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(calcDuration(c.req, c.rsp), c.want);
  }
}

}  // namespace
}  // namespace rza::agents::proto::divoz
