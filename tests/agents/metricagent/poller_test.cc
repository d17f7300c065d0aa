// The metric poller against the project's Jolokia peer: every catalogue point
// with its name, type letter and value, the derived sum, older servers,
// members of the wrong shape, and an endpoint that is down.

#include "agents/metricagent/poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "agents/metricagent/jolokia_peer.h"
#include "agents/metricagent/stderr_capture.h"
#include "support/counting_state.h"
#include "support/loopback_http.h"

namespace ma = rza::agents::metricagent;
namespace telemetry = rza::core::telemetry;
using rza::testing::JolokiaPeer;
using rza::testing::LoopbackHttpServer;
using rza::testing::RawHttpServer;
using rza::testing::StderrCapture;
using testing::HasSubstr;
using testing::Not;

namespace {

struct Point {
  double value;
  char type;
  friend bool operator==(const Point&, const Point&) = default;
};
using Points = std::map<std::string, Point>;

// What the peer serves, point by point (its VALUES).
const Points& Full() {
  static const Points p = {
      {"divoz.status.cache.key.requests.tput", {1000, 'd'}},
      {"divoz.status.cache.key.hits.tput", {900, 'd'}},
      {"divoz.status.cache.key.misses.tput", {100, 'd'}},
      {"divoz.status.cache.key.capacity.bytes", {104857600, 'g'}},
      {"divoz.status.cache.key.size.bytes", {52428800, 'g'}},
      {"divoz.status.cache.row.requests.tput", {200, 'd'}},
      {"divoz.status.cache.row.hits.tput", {150, 'd'}},
      {"divoz.status.cache.row.misses.tput", {50, 'd'}},
      {"divoz.status.cache.row.capacity.bytes", {0, 'g'}},
      {"divoz.status.cache.row.size.bytes", {0, 'g'}},
      {"divoz.status.cache.chunk.requests.tput", {5000, 'd'}},
      {"divoz.status.cache.chunk.hits.tput", {4500, 'd'}},
      {"divoz.status.cache.chunk.misses.tput", {500, 'd'}},
      {"divoz.status.cache.chunk.capacity.bytes", {536870912, 'g'}},
      {"divoz.status.cache.chunk.size.bytes", {268435456, 'g'}},
      {"divoz.status.requests.failures.tput", {3, 'd'}},
      {"divoz.status.requests.timeouts.tput", {4, 'd'}},
      {"divoz.status.requests.unavailables.tput", {5, 'd'}},
      {"divoz.status.requests.latency.time_us", {987654, 'd'}},
      {"divoz.status.commitlog.completedtasks.tput", {123456, 'd'}},
      {"divoz.status.commitlog.pendingtasks.count", {2, 'g'}},
      {"divoz.status.commitlog.size.bytes", {33554432, 'g'}},
      {"divoz.status.compaction.pendingtasks.count", {7, 'g'}},
      {"divoz.status.cql.regularstatements.executed.tput", {1234, 'd'}},
      {"divoz.status.cql.preparedstatements.executed.tput", {5678, 'd'}},
      {"divoz.status.cql.preparedstatements.evicted.tput", {9, 'd'}},
      {"divoz.status.cql.preparedstatements.count", {42, 'g'}},
      {"divoz.status.cql.statements.executed.tput", {1234 + 5678, 'd'}},
  };
  return p;
}

Points Without(Points p, std::initializer_list<std::string_view> names) {
  for (auto n : names) p.erase(std::string(n));
  return p;
}

Points Of(const telemetry::Sample& s) {
  Points out;
  for (const auto& [name, spec] : s.Points) {
    EXPECT_EQ(spec.Name, name);
    out[name] = Point{spec.Value, static_cast<char>(spec.Type)};
  }
  return out;
}

constexpr uint64_t kHost = 4242;
const ma::Tick kTick = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                       std::chrono::milliseconds(3);

class PollerPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JolokiaPeer::Available()) GTEST_SKIP() << "Jolokia peer not built (javac or jars missing)";
  }

  // One tick against a peer started with `switches`, and what it logged.
  std::pair<telemetry::Sample, std::string> PollPeer(std::vector<std::string> switches) {
    JolokiaPeer peer(std::move(switches));
    EXPECT_NE(peer.port(), 0) << "Jolokia peer did not start";
    auto [db, err] = ma::NewDivozDB(peer.Url());
    EXPECT_FALSE(err);
    StderrCapture log;
    auto sample = ma::Poller(db, kHost).Poll(kTick);
    return {std::move(sample), log.Take()};
  }
};

TEST_F(PollerPeerTest, EveryCataloguePointAndTheDerivedSum) {
  auto [sample, log] = PollPeer({});
  EXPECT_EQ(Of(sample), Full());
  EXPECT_EQ(sample.Host, kHost);
  EXPECT_EQ(sample.Timestamp.Seconds(), 1700000000u);
  // The peer's further MBeans (CounterCache, scope Write, rates) are ignored silently.
  EXPECT_EQ(log, "");
}

TEST_F(PollerPeerTest, OlderServerWithoutChunkCacheOrPreparedCounts) {
  auto [sample, log] = PollPeer({"--no-chunk-cache", "--no-prepared-executed"});
  EXPECT_EQ(Of(sample), Without(Full(), {"divoz.status.cache.chunk.requests.tput",
                                         "divoz.status.cache.chunk.hits.tput",
                                         "divoz.status.cache.chunk.misses.tput",
                                         "divoz.status.cache.chunk.capacity.bytes",
                                         "divoz.status.cache.chunk.size.bytes",
                                         "divoz.status.cql.preparedstatements.executed.tput",
                                         "divoz.status.cql.statements.executed.tput"}));
  EXPECT_EQ(log, "");
}

TEST_F(PollerPeerTest, BadMembersAreWarnedAndSkipped) {
  auto [sample, log] = PollPeer({"--negative", "--nan-gauge"});
  Points want = Without(
      Full(), {"divoz.status.cache.key.hits.tput", "divoz.status.cache.key.capacity.bytes"});
  // A negative value read through the exact selector is kept.
  want["divoz.status.compaction.pendingtasks.count"] = {-2, 'g'};
  EXPECT_EQ(Of(sample), want);
  EXPECT_THAT(log, HasSubstr("[WARN] pid[" + std::to_string(::getpid()) +
                             "] mbean org.apache.cassandra.metrics:name=Hits,scope=KeyCache,"
                             "type=Cache attr Count invalid value -5.000000\n"));
  // NaN travels as null: not a number.
  EXPECT_THAT(log, HasSubstr("mbean org.apache.cassandra.metrics:name=Capacity,scope=KeyCache,"
                             "type=Cache attr Value invalid type\n"));
}

TEST_F(PollerPeerTest, ExactReadOfTextIsNotANumber) {
  auto [sample, log] = PollPeer({"--text-gauge"});
  EXPECT_EQ(Of(sample), Without(Full(), {"divoz.status.compaction.pendingtasks.count"}));
  EXPECT_THAT(log, HasSubstr("[WARN] pid[" + std::to_string(::getpid()) +
                             "] mbean Value attr is not a number string \"7\"\n"));
}

TEST_F(PollerPeerTest, OneSamplePerTickUntilTheTicksStop) {
  JolokiaPeer peer;
  ASSERT_NE(peer.port(), 0);
  auto [db, err] = ma::NewDivozDB(peer.Url());
  ASSERT_FALSE(err);
  rza::core::chan::Chan<telemetry::Sample> samples(400);
  rza::core::chan::Chan<ma::Tick> ticks(1);
  rza::testing::CountingState state("getStatus");
  std::thread poller([&] { ma::GetStatus(samples, ticks, db, state, kHost); });

  for (uint32_t second : {1700000001u, 1700000002u}) {
    ticks.Put(std::chrono::system_clock::time_point(std::chrono::seconds(second)));
    auto sample = samples.Take();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->Timestamp.Seconds(), second);
    EXPECT_EQ(sample->Host, kHost);
    EXPECT_EQ(Of(*sample), Full());
  }
  ticks.Close();
  poller.join();
  EXPECT_EQ(state.oks, 2);
  EXPECT_EQ(samples.Len(), 0u);
}

TEST(Poller, EndpointDownSendsNothingAndStillReportsOk) {
  int port;
  {
    LoopbackHttpServer gone;
    gone.Start();
    port = gone.port();
  }
  auto [db, err] = ma::NewDivozDB("http://monitor:s3cret@127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(err);
  rza::core::chan::Chan<telemetry::Sample> samples(400);
  rza::core::chan::Chan<ma::Tick> ticks(1);
  rza::testing::CountingState state("getStatus");
  StderrCapture capture;
  std::thread poller([&] { ma::GetStatus(samples, ticks, db, state, kHost); });
  ticks.Put(kTick);
  ticks.Close();
  poller.join();
  std::string log = capture.Take();

  EXPECT_EQ(samples.Len(), 0u);
  EXPECT_EQ(state.oks, 1);
  const std::string url = "http://monitor:....@127.0.0.1:" + std::to_string(port);
  for (std::string req :
       {"type=Cache,scope=*,name=*", "type=ClientRequest,scope=Read,name=*",
        "type=CommitLog,name=*", "type=Compaction,name=PendingTasks", "type=CQL,name=*"}) {
    std::string escaped = req;
    for (size_t i; (i = escaped.find('*')) != std::string::npos;) escaped.replace(i, 1, "%2A");
    EXPECT_THAT(log, HasSubstr("[INFO] pid[" + std::to_string(::getpid()) +
                               "] error retrieving org.apache.cassandra.metrics:" + req +
                               " : Get \"" + url + "/jolokia/read/org.apache.cassandra.metrics:" +
                               escaped + "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                               ": connect: connection refused\n"));
  }
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

// Answers each read with the test's body for that selector, one connection
// at a time.
class FakeReads : public ::testing::Test {
 protected:
  std::string Respond(const std::string& request) {
    // "GET /jolokia/read/<escaped request text> HTTP/1.1"
    std::string target = request.substr(4, request.find(' ', 4) - 4);
    for (size_t i; (i = target.find("%2A")) != std::string::npos;) target.replace(i, 3, "*");
    auto it = bodies_.find(target.substr(std::string("/jolokia/read/").size()));
    std::string body = it == bodies_.end() ? R"({"status":404,"error":"nope"})"
                                           : R"({"status":200,"request":{"type":"read"},"value":)" +
                                                 it->second + "}";
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::map<std::string, std::string> bodies_;  // by the request text
};

TEST_F(FakeReads, ShapesJolokiaNeverSendsAreWarnedPerMember) {
  const std::string m = "org.apache.cassandra.metrics:";
  bodies_[m + "type=Cache,scope=*,name=*"] =
      "{\"" + m + "name=Requests,scope=KeyCache,type=Cache\":[1,2]," + "\"" + m +
      "name=Hits,scope=KeyCache,type=Cache\":{\"Value\":3}," + "\"" + m +
      "name=Misses,scope=KeyCache,type=Cache\":{\"Count\":\"4\"}," + "\"" + m +
      "name=Size,scope=KeyCache,type=Cache\":{\"Value\":5.5}," + "\"" + m +
      "name=Size,scope=OtherCache,type=Cache\":{\"Value\":6}}";
  bodies_[m + "type=CQL,name=*"] =
      "{\"" + m + "name=RegularStatementsExecuted,type=CQL\":{\"Count\":10}," + "\"" + m +
      "name=PreparedStatementsExecuted,type=CQL\":{\"Count\":0.5}}";
  bodies_[m + "type=Compaction,name=PendingTasks"] = R"({"Value":null,"Other":1})";
  RawHttpServer server([this](const std::string& req) { return Respond(req); });
  auto [db, err] = ma::NewDivozDB(server.Url(""));
  ASSERT_FALSE(err);
  StderrCapture capture;
  auto sample = ma::Poller(db, kHost).Poll(kTick);
  std::string log = capture.Take();

  EXPECT_EQ(Of(sample), (Points{{"divoz.status.cache.key.size.bytes", {5.5, 'g'}},
                                {"divoz.status.cql.regularstatements.executed.tput", {10, 'd'}},
                                {"divoz.status.cql.preparedstatements.executed.tput", {0.5, 'd'}},
                                {"divoz.status.cql.statements.executed.tput", {10.5, 'd'}}}));
  EXPECT_THAT(log, HasSubstr("mbean " + m +
                             "name=Requests,scope=KeyCache,type=Cache attr is not a map[string] "
                             "array [1,2]\n"));
  EXPECT_THAT(
      log, HasSubstr("mbean " + m + "name=Hits,scope=KeyCache,type=Cache attr Count not found\n"));
  EXPECT_THAT(log, HasSubstr("mbean " + m +
                             "name=Misses,scope=KeyCache,type=Cache attr Count invalid type\n"));
  EXPECT_THAT(log, HasSubstr("mbean Value attr is not a number null null\n"));
  EXPECT_THAT(log, HasSubstr("error retrieving org.apache.cassandra.metrics:type=CommitLog,name=* "
                             ": inner HTTP 404\n"));
  EXPECT_THAT(log, Not(HasSubstr("OtherCache")));
}

}  // namespace
