// Folding responses into pending states, and the query events they yield.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "agents/proto/divoz/event.h"
#include "agents/proto/divoz/registry.h"
#include "agents/proto/divoz/request.h"
#include "agents/proto/divoz/response.h"
#include "agents/queryagent/queryagent.h"
#include "core/ident/ident.h"
#include "support.h"

namespace rza::agents::proto::divoz {
namespace {

using namespace std::chrono_literals;
using testing::Body;
using ::testing::ElementsAre;
using testing::Frame;
using ::testing::IsEmpty;
using testing::kT0;
using testing::LogRecorder;

// Builds a QUERY request whose body is the text as a long string followed by a short 1, stamped
// with ts, and keeps only the pending state procQuery makes. Because ts defaults to kT0, a
// response at kT0 + d gives the event a duration of d.
std::unique_ptr<pendingState> Query(std::string_view text, Time ts = kT0) {
  auto f = Frame(Body().Long(text).Short(1), 1, ts);
  return procQuery(f).state;
}

// A PREPARE body holds only the text as a long string.
std::unique_ptr<pendingState> Prepare(std::string_view text, Time ts = kT0) {
  auto f = Frame(Body().Long(text), 1, ts);
  return procPrepare(f).state;
}

// An EXECUTE body holds only the prepared id as a short string. The state reaches its statement
// through the registry when the event is built.
std::unique_ptr<pendingState> Execute(std::string_view id, Time ts = kT0) {
  auto f = Frame(Body().Str(id), 1, ts);
  return procExecute(f).state;
}

// Fills only the result fields the folds read. The defaults give no keyspace, no rows, no warnings
// and no prepared id.
dtResult Result(resultType kind, Time ts, std::string db = "", uint64_t rows = 0,
                uint32_t warnings = 0, std::string id = "") {
  dtResult r;
  r.kind = kind;
  r.ts = ts;
  r.db = std::move(db);
  r.rowCount = rows;
  r.warnings = warnings;
  r.prepareID = std::move(id);
  return r;
}

// Throws instead of dereferencing a null event, so a missing event fails the test with an
// exception rather than a crash.
const query::QueryEvent& Event(const std::unique_ptr<query::QueryEvent>& e) {
  if (!e) throw std::runtime_error("no event");
  return *e;
}

TEST(QueryFoldTest, RowsResultWithGlobalSpec) {
  DivozConnectionState conn;
  conn.origin = "10.0.0.9:5123";
  conn.user = "alice";
  conn.db = "current";
  auto st = Query("SELECT * FROM t WHERE k = 1");
  // The result's keyspace "shop" is reported over the connection's "current". The event's
  // timestamp is the request's kT0, and its duration is 150ms, the response time minus the request
  // time.
  EXPECT_EQ(st->processResponse(Result(kResultRows, kT0 + 150ms, "shop", 12, 2), conn), 0);
  auto ev = st->getQueryEvent(conn);
  const auto& e = Event(ev);
  EXPECT_EQ(e.Action(), "query");
  EXPECT_EQ(e.Database(), "shop");
  EXPECT_EQ(e.AffectedRows(), 12u);
  EXPECT_EQ(e.Warnings(), 2u);
  // The digest lowercases the text, turns the literal 1 into ?, and drops the spaces around =.
  EXPECT_EQ(e.Digest(), "select * from t where k=?");
  EXPECT_EQ(e.QueryID(), core::ident::IDFromString("select * from t where k=?"));
  EXPECT_EQ(e.Verb(), "select");
  EXPECT_EQ(e.Origin(), "10.0.0.9:5123");
  EXPECT_EQ(e.User(), "alice");
  EXPECT_EQ(e.Timestamp(), kT0);
  EXPECT_EQ(e.Duration(), 150ms);
  EXPECT_TRUE(e.SlowQueryFlag());
  EXPECT_EQ(e.Error(), "");
  // With full-text capture off, the event carries no text.
  EXPECT_EQ(e.Text(), "");
  EXPECT_TRUE(e.TextIsEmpty());
  EXPECT_EQ(e.ApplicationName(), "");
  EXPECT_EQ(e.ConnectionId(), "");
  EXPECT_FALSE(e.BadIndexFlag() || e.NoIndexFlag() || e.IsCursorOp() || e.IsBlacklisted());
  EXPECT_FALSE(e.DigestIsTruncated());
  EXPECT_THAT(e.Tags(), IsEmpty());
  // The request's text is as it came: the digester worked on a copy.
  EXPECT_EQ(AsText(dynamic_cast<dtQuery&>(*st).text), "SELECT * FROM t WHERE k = 1");
  // Asking for the event a second time gives the same digest, so building an event leaves the
  // state usable.
  EXPECT_EQ(Event(st->getQueryEvent(conn)).Digest(), "select * from t where k=?");
}

TEST(QueryFoldTest, KeyspaceSources) {
  DivozConnectionState conn;
  conn.db = "before";
  // Set_keyspace changes the connection's keyspace, not the state's.
  auto use = Query("USE shop");
  // The SET_KEYSPACE result writes "shop" into conn.db. The state's own keyspace stays empty, so
  // the event falls back to the connection's.
  use->processResponse(Result(kResultSetKeyspace, kT0 + 1ms, "shop"), conn);
  EXPECT_EQ(conn.db, "shop");
  EXPECT_EQ(dynamic_cast<dtQuery&>(*use).db, "");
  EXPECT_EQ(Event(use->getQueryEvent(conn)).Database(), "shop");
  // Rows without a global spec empties the state's keyspace: the connection's is reported.
  auto q = Query("SELECT 1");
  auto& dq = dynamic_cast<dtQuery&>(*q);
  dq.db = "stale";
  // The result's empty keyspace overwrites "stale", so the event reports the connection's "shop"
  // set just above.
  q->processResponse(Result(kResultRows, kT0 + 1ms, ""), conn);
  EXPECT_EQ(dq.db, "");
  EXPECT_EQ(Event(q->getQueryEvent(conn)).Database(), "shop");
}

TEST(QueryFoldTest, ErrorAndUnexpectedValues) {
  LogRecorder rec;
  DivozConnectionState conn;
  auto q = Query("SELECT * FROM missing");
  // The error code 0x2200 appears in the event in decimal, as "8704". At 2ms the query is not
  // slow.
  EXPECT_EQ(q->processResponse(dtError{0x2200, kT0 + 2ms}, conn), 0);
  auto e = q->getQueryEvent(conn);
  EXPECT_EQ(Event(e).Error(), "8704");
  EXPECT_EQ(Event(e).Duration(), 2ms);
  EXPECT_FALSE(Event(e).SlowQueryFlag());

  auto none = Query("SELECT 2");
  EXPECT_EQ(none->processResponse(std::monostate{}, conn), 0);
  // Without a response time the event still exists. Its duration is 1us, the same value the
  // threshold test expects for a 2s response.
  EXPECT_EQ(Event(none->getQueryEvent(conn)).Duration(), 1us);  // no response time
  auto ex = Execute("X");
  // An auth success is not a response an EXECUTE state folds. It is logged as unexpected, and the
  // call still returns 0.
  EXPECT_EQ(ex->processResponse(dtAuthSuccess{true}, conn), 0);
  // Each line names the state's type and the value's type; the empty response prints as <nil>.
  EXPECT_THAT(rec.Texts(),
              ElementsAre("!!!! processResponse dtQuery unexpected type <nil>: <nil>",
                          "!!!! processResponse dtExecute unexpected type divoz.dtAuthSuccess: "
                          "divoz.dtAuthSuccess{ok:true}"));
}

TEST(QueryEventTest, NoEventWithoutTimeOrDigest) {
  DivozConnectionState conn;
  // There is no event when the request time is zero, when the text is empty, or when the text is
  // only a comment, which leaves nothing to digest.
  EXPECT_EQ(Query("SELECT 1", kZeroTime)->getQueryEvent(conn), nullptr);
  EXPECT_EQ(Query("")->getQueryEvent(conn), nullptr);
  EXPECT_EQ(Query("/* only a comment */")->getQueryEvent(conn), nullptr);
}

TEST(QueryEventTest, FullTextWhenCaptured) {
  // CaptureQueryFulltext is a global. It is reset before the checks, so a failing EXPECT cannot
  // leave it on for later tests.
  CaptureQueryFulltext = true;
  DivozConnectionState conn;
  auto q = Query("SELECT a FROM t WHERE k = 'secret'");
  q->processResponse(Result(kResultRows, kT0 + 1ms, "ks", 1), conn);
  auto e = q->getQueryEvent(conn);
  CaptureQueryFulltext = false;
  // The full text comes back as sent, literal included, unlike the digest.
  EXPECT_EQ(Event(e).Text(), "SELECT a FROM t WHERE k = 'secret'");
  EXPECT_FALSE(Event(e).TextIsEmpty());
}

TEST(QueryEventTest, CommentPolicyOnCapturedText) {
  // The policy works on the full text only: without it, events carry no text anyway.
  queryagent::SampleOnlyComments = true;
  DivozConnectionState conn;
  const std::string text = "SELECT a FROM t /* app:web */ WHERE k = 1";
  // With SampleOnlyComments on but capture off, neither the query event nor the prepare event
  // carries text.
  EXPECT_TRUE(Event(Query(text)->getQueryEvent(conn)).TextIsEmpty());
  EXPECT_TRUE(Event(Prepare(text)->getQueryEvent(conn)).TextIsEmpty());
  CaptureQueryFulltext = true;
  // The base flags collect no comment text: nothing is kept.
  auto none = Query(text)->getQueryEvent(conn);
  // kKeepComments makes the digester collect the comment. That collected comment then becomes the
  // event's text in place of the full text.
  BaseDigestFlags = core::digest::kKeepComments;
  auto qe = Query(text)->getQueryEvent(conn);
  auto pe = Prepare(text)->getQueryEvent(conn);
  auto bare = Query("SELECT a FROM t")->getQueryEvent(conn);
  // All three globals are restored before any check can fail.
  BaseDigestFlags = 0;
  CaptureQueryFulltext = false;
  queryagent::SampleOnlyComments = false;
  EXPECT_EQ(Event(none).Text(), "");
  EXPECT_EQ(Event(qe).Text(), "/*  app:web */");  // the digester's collected form
  EXPECT_EQ(Event(pe).Text(), "/*  app:web */");  // the digester's collected form
  EXPECT_EQ(Event(qe).Digest(), "select a from t where k=?");
  // A text with no comment gives an empty text, even with capture and kKeepComments on.
  EXPECT_EQ(Event(bare).Text(), "");  // no comment: no text
}

TEST(QueryEventTest, SlowQueryThreshold) {
  DivozConnectionState conn;
  struct Case {
    std::chrono::nanoseconds took;
    std::chrono::nanoseconds duration;
    bool slow;
  };
  // Exactly 100ms is not slow, and 1ns more is. A 2s response is expected to give a duration of
  // 1us and no slow flag.
  for (auto c : {Case{100ms, 100ms, false}, Case{100ms + 1ns, 100ms + 1ns, true},
                 Case{1s, 1s, true}, Case{2s, 1us, false}}) {
    SCOPED_TRACE(c.took.count());
    auto q = Query("SELECT 1");
    q->processResponse(Result(kResultVoid, kT0 + c.took), conn);
    auto e = q->getQueryEvent(conn);
    EXPECT_EQ(Event(e).Duration(), c.duration);
    EXPECT_EQ(Event(e).SlowQueryFlag(), c.slow);
  }
}

TEST(PrepareFoldTest, RegistersAndExecuteFindsIt) {
  DivozConnectionState a, b;
  a.db = "shop";
  a.user = "alice";
  b.db = "elsewhere";
  b.user = "bob";
  auto p = Prepare("INSERT INTO users (id, name) VALUES (?, ?)");
  auto& dp = dynamic_cast<dtPrepare&>(*p);
  // No keyspace in the result: the connection's is registered.
  EXPECT_EQ(p->processResponse(Result(kResultPrepared, kT0 + 3ms, "", 0, 0, "stmt-1"), a), 0);
  auto pe = p->getQueryEvent(a);
  EXPECT_EQ(Event(pe).Action(), "prepare");
  // The digest folds the value list (?, ?) into a single (?).
  EXPECT_EQ(Event(pe).Digest(), "insert into users (id, name) values (?)");
  EXPECT_EQ(Event(pe).QueryID(), dp.queryID);
  EXPECT_EQ(Event(pe).Verb(), "insert");
  EXPECT_EQ(Event(pe).Duration(), 3ms);
  EXPECT_EQ(Event(pe).Database(), "shop");
  EXPECT_EQ(Event(pe).AffectedRows(), 0u);

  // Executed on another connection, in another keyspace.
  auto x = Execute("stmt-1", kT0 + 10ms);
  // The request is at kT0 + 10ms and the response at kT0 + 14ms, which gives the 4ms duration
  // checked below.
  x->processResponse(Result(kResultRows, kT0 + 14ms, "other", 5, 1), b);
  auto xe = x->getQueryEvent(b);
  EXPECT_EQ(Event(xe).Action(), "execute");
  // The database, verb and query id come from the registered entry ("shop"), not from the result's
  // "other" or b's "elsewhere". The user comes from b, and an execute event carries no digest of
  // its own.
  EXPECT_EQ(Event(xe).Database(), "shop");
  EXPECT_EQ(Event(xe).QueryID(), dp.queryID);
  EXPECT_EQ(Event(xe).Verb(), "insert");
  EXPECT_EQ(Event(xe).Digest(), "");
  EXPECT_EQ(Event(xe).User(), "bob");
  EXPECT_EQ(Event(xe).AffectedRows(), 5u);
  EXPECT_EQ(Event(xe).Warnings(), 1u);
  EXPECT_EQ(Event(xe).Duration(), 4ms);
  EXPECT_THAT(Event(xe).Tags(), IsEmpty());
  EXPECT_FALSE(Event(xe).DigestIsTruncated());

  // A result keyspace wins over the connection's; preparing again replaces the entry.
  auto p2 = Prepare("SELECT v FROM kv WHERE k = ?");
  // Preparing again under the same id replaces the entry: its keyspace is now the result's "kv_ks"
  // and its verb is "select".
  p2->processResponse(Result(kResultPrepared, kT0, "kv_ks", 0, 0, "stmt-1"), a);
  EXPECT_EQ(lookupPrepared("stmt-1")->db, "kv_ks");
  EXPECT_EQ(lookupPrepared("stmt-1")->verb, "select");

  // There is no event for an id that was never registered, nor for a zero request time.
  EXPECT_EQ(Execute("never-prepared")->getQueryEvent(b), nullptr);
  EXPECT_EQ(Execute("stmt-1", kZeroTime)->getQueryEvent(b), nullptr);
}

TEST(PrepareFoldTest, OtherResponses) {
  LogRecorder rec;
  DivozConnectionState conn;
  auto p = Prepare("SELECT 1 FROM t");
  auto& dp = dynamic_cast<dtPrepare&>(*p);
  // A rows result is logged with its kind, 2. It leaves the response time zero and registers
  // nothing, even though the result carries an id.
  p->processResponse(Result(kResultRows, kT0 + 1ms, "ks", 0, 0, "stmt-rows"), conn);
  EXPECT_EQ(dp.rspTs, kZeroTime);
  EXPECT_FALSE(lookupPrepared("stmt-rows"));
  p->processResponse(std::monostate{}, conn);
  // An error sets the response time and stores its code in decimal: 0x2400 becomes "9216".
  p->processResponse(dtError{0x2400, kT0 + 2ms}, conn);
  EXPECT_EQ(dp.errcode, "9216");
  EXPECT_EQ(dp.rspTs, kT0 + 2ms);
  EXPECT_EQ(Event(p->getQueryEvent(conn)).Error(), "9216");
  EXPECT_THAT(rec.Texts(),
              ElementsAre("!!!! dtPrepare processResponse kind=2",
                          "!!!! dtPrepare processResponse unexpected type <nil>: <nil>",
                          "!!!! dtPrepare processResponse dtError 9216"));
  // The event needs a request time and a query id.
  EXPECT_EQ(Prepare("SELECT 1 FROM t", kZeroTime)->getQueryEvent(conn), nullptr);
  // With the query id zeroed, the same state that just gave an event gives none.
  dp.queryID = 0;
  EXPECT_EQ(p->getQueryEvent(conn), nullptr);
}

TEST(AuthFoldTest, OnlyASuccessSetsTheUser) {
  LogRecorder rec;
  DivozConnectionState conn;
  conn.user = "before";
  struct Case {
    const char* name;
    decodedResponse rsp;
  };
  // Each case returns 1, leaves the connection's user as it was, and is followed by exactly one
  // failure line in rec.Texts().
  const std::vector<Case> failures = {
      {"error", dtError{0x0100, kT0}},
      {"result", Result(kResultVoid, kT0)},
      {"nothing", std::monostate{}},
      {"success false", dtAuthSuccess{false}},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    dtAuthResponse st("alice");
    EXPECT_EQ(st.processResponse(c.rsp, conn), 1);
    EXPECT_EQ(conn.user, "before");
    EXPECT_THAT(rec.Texts(), ElementsAre("!!!!! procAuthResponse failure"));
  }
  // A success with an empty user name counts as a failure.
  dtAuthResponse empty("");
  EXPECT_EQ(empty.processResponse(dtAuthSuccess{true}, conn), 1);
  EXPECT_EQ(conn.user, "before");
  EXPECT_THAT(rec.Texts(), ElementsAre("!!!!! procAuthResponse failure"));
  dtAuthResponse ok("alice");
  EXPECT_EQ(ok.processResponse(dtAuthSuccess{true}, conn), 1);
  EXPECT_EQ(conn.user, "alice");
  EXPECT_THAT(rec.Texts(), ElementsAre("!!!!! procAuthResponse OK user [alice]"));
  // An auth state never yields a query event.
  EXPECT_EQ(ok.getQueryEvent(conn), nullptr);

  dtStartup s;
  dtOptions o;
  // STARTUP and OPTIONS states return 1 for these responses, log nothing and give no event.
  EXPECT_EQ(s.processResponse(dtError{1, kT0}, conn), 1);
  EXPECT_EQ(o.processResponse(std::monostate{}, conn), 1);
  EXPECT_EQ(s.getQueryEvent(conn), nullptr);
  EXPECT_EQ(o.getQueryEvent(conn), nullptr);
  EXPECT_THAT(rec.Texts(), IsEmpty());
}

TEST(RegistryTest, ConcurrentPreparesAndExecutes) {
  LogRecorder rec(log::WARN);
  DivozConnectionState conn;
  conn.db = "ks";
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    // Even-numbered threads prepare under the ids c0 to c19, and odd-numbered ones execute those
    // ids. Every thread also calls procAuthenticate with seven class names, so the registry and
    // the auth class set are hit from four threads at once.
    ts.emplace_back([t] {
      DivozConnectionState c;
      c.db = "ks";
      for (int i = 0; i < 200; ++i) {
        const std::string id = "c" + std::to_string(i % 20);
        if (t % 2 == 0) {
          auto p = Prepare("SELECT v FROM t WHERE k = ?");
          p->processResponse(Result(kResultPrepared, kT0, "", 0, 0, id), c);
        } else {
          auto x = Execute(id);
          x->getQueryEvent(c);
        }
        procAuthenticate(Frame(Body().Str("cls" + std::to_string(i % 7)), 1));
      }
    });
  }
  for (auto& t : ts) t.join();
  // "c3" is among the ids the preparing threads register, at i = 3, 23 and so on.
  EXPECT_TRUE(lookupPrepared("c3"));
}

}  // namespace
}  // namespace rza::agents::proto::divoz
