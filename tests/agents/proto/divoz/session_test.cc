// A session made by the Python driver (testdata/frames.jsonl) through the
// decoders: what they find agrees with what the driver says of each frame,
// and with what tshark's CQL dissector read of the same frames on the wire
// (testdata/tshark.expected).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agents/proto/divoz/event.h"
#include "agents/proto/divoz/read.h"
#include "agents/proto/divoz/registry.h"
#include "core/ident/ident.h"
#include "session.h"
#include "support.h"

namespace rza::agents::proto::divoz {
namespace {

using testing::FixtureFrame;
using testing::LogRecorder;

// Replays a recorded 27-frame session through the test Tracker and compares the outcome with the
// facts stored beside each frame and with the fields tshark read from the same bytes. Replay hands
// client frames to Tracker::Request and server frames to Tracker::Response in file order, so each
// response finds the state its request left under the same stream. Outcome keeps the steps, all
// debug lines and the tracker itself. The tests then check decoded values, the query events folded
// from each request and response pair, the connection's final user and keyspace, and that no line
// leaks the password.
struct Outcome {
  std::vector<testing::Step> steps;
  std::vector<std::string> lines;
  // The tracker is kept so that its connection state, with user, keyspace and leftover pending
  // entries, can be inspected after the replay.
  testing::Tracker tracker;
};

// Runs the whole session through one tracker.
std::unique_ptr<Outcome> Replay(std::vector<FixtureFrame>& frames) {
  auto out = std::make_unique<Outcome>();
  // The recorder lives only for the replay, so lines hold exactly the session's debug output.
  LogRecorder rec;
  for (auto& f : frames) {
    // Order matters: a response is folded into the latest pending state on its stream, and QUERY
    // and PREPARE take over each frame's body as they go.
    out->steps.push_back(f.client ? out->tracker.Request(f.frame) : out->tracker.Response(f.frame));
  }
  out->lines = rec.Texts();
  return out;
}

TEST(SessionTest, AgreesWithTheDriver) {
  auto frames = testing::LoadFixtures();
  // The count pins the fixture; changing the recorded session means updating this count, the
  // expected events and the expected lines.
  ASSERT_EQ(frames.size(), 27u);
  // Bodies as sent, before QUERY and PREPARE take them over.
  std::vector<std::vector<uint8_t>> bodies;
  for (const auto& f : frames) bodies.push_back(f.frame.body);
  auto out = Replay(frames);

  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    const auto& facts = f.facts;
    const auto& step = out->steps[i];
    SCOPED_TRACE(std::to_string(i) + " " + facts.dump());
    EXPECT_EQ(f.stream, facts["stream"].get<int>());
    EXPECT_EQ(opcodeString(f.frame.opcode), facts["opcode"].get<std::string>());
    EXPECT_EQ(f.frame.warnings, facts.value("warnings", 0));
    if (f.client) {
      const std::string op = facts["opcode"];
      // REGISTER and BATCH must not be accepted, and every other client opcode in the session must
      // be.
      const bool handled = op != "REGISTER" && op != "BATCH";
      EXPECT_EQ(step.accepted, handled);
      if (facts.contains("consistency")) {
        // Where QUERY reads it: right after the text; EXECUTE after the id.
        Bytes b = bodies[i];
        // The offset is the size of the leading field, the id's short bytes or the query's long
        // string; Rest then views the consistency short that follows.
        size_t off = op == "EXECUTE" ? readShortBytes(b).n : readLongString(b).n;
        if (op != "BATCH") {
          EXPECT_EQ(readShort(Rest(b, off)).value, facts["consistency"]);
        }
      }
      if (facts.contains("query") && op != "BATCH") {
        EXPECT_EQ(AsText(readLongString(bodies[i]).value), facts["query"].get<std::string>());
      }
      continue;
    }
    const std::string op = facts["opcode"];
    if (op == "ERROR") {
      ASSERT_TRUE(std::holds_alternative<dtError>(step.value));
      EXPECT_EQ(std::get<dtError>(step.value).code, facts["code"].get<uint64_t>());
    } else if (op == "RESULT") {
      ASSERT_TRUE(std::holds_alternative<dtResult>(step.value));
      const auto& r = std::get<dtResult>(step.value);
      EXPECT_EQ(r.kind, facts["kind"].get<int>());
      EXPECT_EQ(r.warnings, facts.value("warnings", 0u));
      if (facts.contains("rows")) {
        EXPECT_EQ(r.rowCount, facts["rows"].get<uint64_t>());
      }
      // A Rows result without a global table spec leaves db empty, so the keyspace fact is
      // compared only for other kinds or when db was found.
      if (facts.contains("keyspace") && (r.kind != kResultRows || r.db != "")) {
        EXPECT_EQ(r.db, facts["keyspace"].get<std::string>());
      }
      if (facts.contains("id")) {
        // Ids are stored as hex in the facts; FromHex turns them back into the raw bytes prepareID
        // holds.
        EXPECT_EQ(r.prepareID,
                  std::string(AsText(testing::FromHex(facts["id"].get<std::string>()))));
      }
    } else if (op == "AUTH_SUCCESS") {
      EXPECT_TRUE(std::holds_alternative<dtAuthSuccess>(step.value));
    } else {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(step.value));
    }
  }
}

TEST(SessionTest, EventsAndLines) {
  auto frames = testing::LoadFixtures();
  auto out = Replay(frames);
  auto& conn = out->tracker.conn;
  // The user comes from the authentication exchange that succeeded, and the keyspace from the USE
  // result. Every request was answered, so nothing is left pending.
  EXPECT_EQ(conn.user, "cassandra");
  EXPECT_EQ(conn.db, "shop");
  EXPECT_TRUE(conn.pendingEvents.empty());

  struct Want {
    int stream;
    std::string action, db, digest, error;
    uint64_t rows;
    uint32_t warnings;
  };
  // error is the code in decimal, so 8704 is 0x2200. rows and warnings come from the RESULT that
  // closed each query.
  const std::vector<Want> want = {
      {5, "query", "shop", "use shop", "", 0, 0},
      {6, "query", "shop", "select id, name from users where id=?", "", 1, 0},
      // Per-column table specs leave the connection's keyspace in place.
      {7, "query", "shop", "select * from analytics.events", "", 0, 1},
      {8, "prepare", "shop", "insert into users (id, name) values (?)", "", 0, 0},
      {9, "execute", "shop", "", "", 0, 0},
      {10, "query", "shop", "select * from missing", "8704", 0, 0},
      {11, "query", "shop", "create table shop.t? (k int primary key, v text)", "", 0, 0},
  };
  std::vector<const query::QueryEvent*> events;
  std::vector<int> streams;
  // Collects only the steps that produced an event, each with its frame's stream; the size check
  // below shows the handshake and auth streams yield none.
  for (size_t i = 0; i < frames.size(); ++i) {
    if (out->steps[i].event) {
      events.push_back(out->steps[i].event.get());
      streams.push_back(frames[i].stream);
    }
  }
  ASSERT_EQ(events.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].stream);
    const auto& e = *events[i];
    EXPECT_EQ(streams[i], want[i].stream);
    EXPECT_EQ(e.Action(), want[i].action);
    EXPECT_EQ(e.Database(), want[i].db);
    EXPECT_EQ(e.Digest(), want[i].digest);
    EXPECT_EQ(e.Error(), want[i].error);
    EXPECT_EQ(e.AffectedRows(), want[i].rows);
    EXPECT_EQ(e.Warnings(), want[i].warnings);
    EXPECT_EQ(e.User(), "cassandra");
    EXPECT_EQ(e.Duration(), std::chrono::milliseconds(1));  // fixture times 1 ms apart
    // Full text capture is off by default, so no event carries the query text.
    EXPECT_TRUE(e.TextIsEmpty());
  }
  // EXECUTE reports the prepared statement's query id.
  EXPECT_EQ(events[4]->QueryID(), events[3]->QueryID());
  EXPECT_EQ(events[3]->QueryID(),
            core::ident::IDFromString("insert into users (id, name) values (?)"));

  // The auth lines show a first exchange failing after a challenge and a second one succeeding on
  // stream 3. The USE line is the last debug output of the whole session.
  EXPECT_THAT(
      out->lines,
      ::testing::ElementsAre(
          "!!!!! STARTUP stream=1 map[CQL_VERSION:3.0.0 DRIVER_NAME:py] <nil>",
          "!!!!! procAuthenticate stream=1 "
          "class=[org.apache.cassandra.auth.PasswordAuthenticator] extra []",
          "!!!!! procAuthResponse stream=2 user=[cassandra]", "!!!!! procAuthChallenge stream=2 15",
          "!!!!! procAuthResponse failure", "!!!!! procAuthResponse stream=3 user=[cassandra]",
          "!!!!! procAuthSuccess stream=3 4", "!!!!! procAuthResponse OK user [cassandra]",
          "!!!!! procReady stream=4", "!!!!! USE keyspace shop"));
  for (const auto& l : out->lines) EXPECT_EQ(l.find("s3cret"), std::string::npos);
}

// One line of tshark.expected.
struct Dissected {
  // Fields stay as text because tshark leaves them empty when absent, and an empty field compares
  // equal to an empty string.
  int opcode = -1, stream = 0;
  std::string consistency, strings, kind, rows, keyspace, error, id;
};

std::vector<Dissected> ReadTshark() {
  std::ifstream in(testing::TestData("tshark.expected"));
  std::vector<Dissected> out;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    // Padding to nine fields lets lines with empty trailing columns parse, since getline yields
    // nothing for them.
    f.resize(9);
    Dissected d;
    d.opcode = std::stoi(f[0]);
    d.stream = std::stoi(f[1]);
    d.consistency = f[2];
    d.strings = f[3];
    d.kind = f[4];
    d.rows = f[5];
    // Keeps the text before the first '|', or all of it when there is none.
    d.keyspace = f[6].substr(0, f[6].find('|'));
    d.error = f[7];
    d.id = f[8];
    out.push_back(d);
  }
  return out;
}

TEST(SessionTest, AgreesWithTshark) {
  auto frames = testing::LoadFixtures();
  std::vector<std::vector<uint8_t>> bodies;
  // These bodies are copied before the replay, because QUERY takes its body over during it.
  for (const auto& f : frames) bodies.push_back(f.frame.body);
  auto out = Replay(frames);
  auto dissected = ReadTshark();
  ASSERT_EQ(dissected.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    const auto& d = dissected[i];
    const auto& step = out->steps[i];
    SCOPED_TRACE(std::to_string(i) + " " + opcodeString(f.frame.opcode));
    EXPECT_EQ(d.opcode, f.frame.opcode);
    EXPECT_EQ(d.stream, f.stream);
    // tshark 4.0 does not step over a response's warning list: it reads the
    // list as the message. Only the header is compared for such a frame.
    if (f.frame.flags & 0x08) continue;
    if (f.frame.opcode == 0x07) {  // QUERY
      Bytes b = bodies[i];
      auto text = readLongString(b);
      EXPECT_EQ(std::string(AsText(text.value)), d.strings);
      // tshark prints consistency in hex, so it is parsed in base 16 before being compared with
      // the short after the text.
      EXPECT_EQ(std::stoi(d.consistency, nullptr, 16), readShort(Rest(b, text.n)).value);
      EXPECT_TRUE(step.accepted);
    }
    if (f.frame.opcode == 0x0A) {  // EXECUTE
      auto id = readShortBytes(bodies[i]).value;
      EXPECT_EQ(testing::FromHex(d.id), std::vector<uint8_t>(id.begin(), id.end()));
    }
    // Rows and Prepared fields are compared only for their own kinds. A step with no dtResult must
    // have an empty kind in tshark's line.
    if (auto* r = std::get_if<dtResult>(&step.value)) {
      EXPECT_EQ(std::to_string(r->kind), d.kind);
      if (r->kind == kResultRows) {
        EXPECT_EQ(std::to_string(r->rowCount), d.rows);
        EXPECT_EQ(r->db, d.keyspace);
      }
      if (r->kind == kResultPrepared) {
        EXPECT_EQ(std::vector<uint8_t>(r->prepareID.begin(), r->prepareID.end()),
                  testing::FromHex(d.id));
      }
    } else {
      EXPECT_EQ(d.kind, "");
    }
    if (auto* e = std::get_if<dtError>(&step.value)) {
      // The decoder's error code and tshark's are both compared as decimal text.
      EXPECT_EQ(std::to_string(e->code), d.error);
    } else {
      EXPECT_EQ(d.error, "");
    }
  }
}

}  // namespace
}  // namespace rza::agents::proto::divoz
