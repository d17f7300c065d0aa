// The check-in: identity, schedule, the loop on ticks, the logged outcomes
// and the lifecycle events.

#include "agents/checkin/checkin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "agents/checkin/state.h"
#include "apiserver/fake_transport.h"
#include "apiserver/gunzip.h"
#include "log/log.h"
#include "support/fake_clock.h"

namespace api = rza::api_client;
namespace checkin = rza::agents::checkin;
namespace http = rza::core::http;
using rza::core::ts::Ts;
using rza::testing::apiserver::FakeTransport;
using rza::testing::apiserver::Gunzip;
using namespace std::chrono_literals;

namespace {

// The cases pin down the rule: the result is the word after the last blank. It is empty when there
// is no blank past the first character ("oneword", " leading") or when the text ends with a blank
// ("trailing ").
TEST(BuildIdentifier, LastWordAfterTheFirstCharacter) {
  struct Case {
    const char* info;
    const char* id;
  } cases[] = {{"ro-zavur-azereza 1.0.0 built 2024-01-01 abc123", "abc123"},
               {"oneword", ""},
               {" leading", ""},
               {"", ""},
               {"a b", "b"},
               {"trailing ", ""}};
  for (const auto& c : cases) EXPECT_EQ(checkin::BuildIdentifier(c.info), c.id) << c.info;
}

// A "now" on a whole minute schedules inside that minute. Any later second of the minute schedules
// inside the next minute. The offset within the minute comes from RandomlyWithinNext, keyed by the
// host.
TEST(NextCheckin, InsideTheMinuteAtOrAfterNow) {
  const uint32_t ten = 1797156000;  // 2026-12-13 10:00:00 UTC, a whole minute
  // The window bounds below assume ten starts a minute.
  ASSERT_EQ(ten % 60, 0u);
  for (uint64_t host : {0ull, 7ull, 0x1234567890ull}) {
    Ts at_ten = checkin::NextCheckin(Ts(ten), host);
    EXPECT_GE(at_ten.Seconds(), ten);
    EXPECT_LT(at_ten.Seconds(), ten + 60);
    // The expected value passes only the low 32 bits of the host, so NextCheckin must behave as if
    // the host were cut to 32 bits.
    EXPECT_EQ(at_ten, Ts(ten).RandomlyWithinNext(Ts(60), static_cast<uint32_t>(host)));
    Ts after = checkin::NextCheckin(Ts(ten + 1), host);
    EXPECT_GE(after.Seconds(), ten + 60);
    EXPECT_LT(after.Seconds(), ten + 120);
    // ten + 1 and ten + 59 fall in the same minute, so both give the same due time.
    EXPECT_EQ(after, checkin::NextCheckin(Ts(ten + 59), host));
  }
  // The worked value of the shared hash: the minute starting at 120, no entropy.
  EXPECT_EQ(checkin::NextCheckin(Ts(61), 0), Ts(126));
  // 61 moves up to the minute starting at 120, and 120 is itself a whole minute, so both land on
  // the same second.
  EXPECT_EQ(checkin::NextCheckin(Ts(120), 0), Ts(126));
}

// Each test gets a new fake transport and client. The build text's last word, "sha-42", is what
// later appears as the sha field.
class CheckinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::SetBaseURI("http://api.test");
    client = std::make_shared<api::Client>("tok", fake);
    checkin::Setup("ro-zavur-azereza", "1.0.0", "ro-zavur-azereza 1.0.0 sha-42", client);
  }
  // The request body is gzip-compressed JSON, so it is unpacked before parsing.
  api::Json LastBody() { return api::Json::parse(Gunzip(fake->Requests().back().body)); }

  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  std::shared_ptr<api::Client> client;
};

TEST_F(CheckinTest, SendPostsIdentityAndTasks) {
  checkin::Update("connectToDB", "OK", "");
  testing::internal::CaptureStderr();
  checkin::Send(77);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[INFO] pid[" + std::to_string(::getpid()) + "] checkin OK"),
            std::string::npos)
      << err;
  ASSERT_EQ(fake->Requests().size(), 1u);
  EXPECT_EQ(fake->Requests()[0].url, "http://api.test/v2/hosts/77/agents/ro-zavur-azereza/checkin");
  api::Json j = LastBody();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The keys are compared in order, so the field order of the serialized body is part of what is
  // tested.
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "version", "started", "sha", "ts", "tasks"}));
  EXPECT_EQ(j["pid"], ::getpid());
  EXPECT_EQ(j["version"], "1.0.0");
  EXPECT_EQ(j["sha"], "sha-42");
  // ts is when the check-in was sent and started is when the process started, so ts can never be
  // earlier.
  EXPECT_GE(j["ts"].get<uint32_t>(), j["started"].get<uint32_t>());
  bool found = false;
  for (const auto& t : j["tasks"]) {
    if (t["name"] == "connectToDB") {
      found = true;
      EXPECT_EQ(t["status"], "OK");
    }
  }
  EXPECT_TRUE(found);
}

// 204 (no content length) and 202 (content length 0) are both logged at INFO as failures, with the
// status number shown twice. A 500 is logged at WARN with the error text. A transport error is
// logged with its own text.
TEST_F(CheckinTest, SendLogsEachOutcome) {
  struct Case {
    FakeTransport::Result answer;
    std::string line;
  } cases[] = {
      {{http::Response{204, "No Content", {}, "", std::nullopt}, {}},
       "[INFO] pid[" + std::to_string(::getpid()) +
           "] checkin failed with http status 204 204 No Content"},
      {{http::Response{202, "Accepted", {}, "", 0}, {}},
       "checkin failed with http status 202 202 Accepted"},
      {{http::Response{500, "Internal Server Error", {}, "", 0}, {}},
       "[WARN] pid[" + std::to_string(::getpid()) +
           "] checkin failed: HTTP Status Code: 500 Internal Server Error"},
      {{{}, rza::core::errors::New("connection refused")}, "checkin failed: connection refused"},
  };
  for (const auto& c : cases) {
    // Each pushed answer is used for the next request only.
    fake->Push(c.answer);
    testing::internal::CaptureStderr();
    checkin::Send(1);
    std::string err = testing::internal::GetCapturedStderr();
    // Appending the line break pins the match to the end of the line, so a longer message would
    // not pass.
    EXPECT_NE(err.find(c.line + "\n"), std::string::npos) << err;
  }
}

// Runs SendLoop on a rendezvous queue: each Put returns once the loop has
// taken the tick, so after the next Put the previous tick is fully handled.
TEST_F(CheckinTest, LoopChecksInOnFirstTickThenAtTheDueSecond) {
  // A start 30 seconds into the minute puts the due time in the next minute, at least 30 seconds
  // away, as the ASSERT checks.
  const uint32_t now = 1797156030;  // 2026-12-13 10:00:30 UTC: due inside 10:01:00..10:01:59
  rza::testing::FakeClock clock{rza::core::clock::WallTime(std::chrono::seconds(now))};
  const uint64_t host = 5;
  const Ts due = checkin::NextCheckin(Ts(now), host);
  ASSERT_GE(due.Seconds(), now + 30);
  // A capacity of zero makes each Put a rendezvous with the loop's take.
  rza::core::chan::Chan<rza::core::clock::WallTime> ticks(0);
  // DEBUG is needed for the "Checkin done!" line; the level is put back to INFO before the
  // captured text is read.
  rza::log::SetLevel(rza::log::DEBUG);
  testing::internal::CaptureStderr();
  std::thread loop([&] { checkin::SendLoop(host, ticks, clock); });
  auto tick = [&](uint32_t s) { ticks.Put(rza::core::clock::WallTime(std::chrono::seconds(s))); };
  auto requests_after = [&](uint32_t s) {
    tick(s);
    tick(s);  // the second Put returns only once the first tick is handled
    size_t n = fake->Requests().size();
    return n;
  };
  // The first tick checks in straight away; the repeat in the same second is before the due time
  // and sends nothing.
  EXPECT_EQ(requests_after(now), 1u);  // the first tick checks in; its repeat is early
  EXPECT_EQ(requests_after(due.Seconds() - 1), 1u);
  // The clock moves to the due second along with the tick, so the loop's clock and the tick agree
  // when the second check-in happens.
  clock.SetWall(rza::core::clock::WallTime(std::chrono::seconds(due.Seconds())));
  tick(due.Seconds());
  // Closing the queue ends SendLoop, so the join below returns.
  ticks.Close();
  loop.join();
  rza::log::SetLevel(rza::log::INFO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake->Requests().size(), 2u);
  // The first check-in at 10:00:30 reports its next time inside 10:01, printed in UTC with a +0000
  // offset.
  EXPECT_NE(err.find("[DEBUG] pid[" + std::to_string(::getpid()) +
                     "] \tCheckin done! Go again at 2026-12-13 10:01:"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" +0000 UTC\n"), std::string::npos) << err;
}

// An event sink that records what it is given and answers from a script.
class FakeEvents final : public api::EventClient {
 public:
  // Every event is recorded, even when the scripted error then reports a failure; there is never a
  // reply body.
  api::Reply Create(const api::Event& e) override {
    events.push_back(e);
    return {std::nullopt, fail};
  }
  std::vector<api::Event> events;
  rza::core::errors::Error fail;
};

// The first call succeeds and the second fails on the scripted error. Both events still reach the
// sink.
TEST(Lifecycle, StartupEventAndItsLogLines) {
  FakeEvents sink;
  testing::internal::CaptureStderr();
  checkin::SendStartupEvent(sink, 9, "ro-zavur-azereza", "1.0.0");
  sink.fail = rza::core::errors::New("refused");
  checkin::SendStartupEvent(sink, 9, "ro-zavur-azereza", "1.0.0");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("] sent agent startup event to API\n"), std::string::npos) << err;
  EXPECT_NE(err.find("] could not send agent startup event to API\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("refused"), std::string::npos) << err;  // the error itself is not logged
  ASSERT_EQ(sink.events.size(), 2u);
  const api::Event& e = sink.events[0];
  EXPECT_EQ(e.Type, "Agent Startup");
  EXPECT_EQ(e.Level, "info");
  EXPECT_EQ(e.Host, 9u);
  EXPECT_EQ(e.Message, "ro-zavur-azereza starting version 1.0.0");
  // The UUID is 32 lowercase hex digits without dashes, and each event gets a new one.
  EXPECT_EQ(e.UUID.size(), 32u);
  EXPECT_EQ(e.UUID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(e.UUID, sink.events[1].UUID);
  // Start is the send time in Unix seconds; 5 seconds of slack allows for a slow run.
  EXPECT_NEAR(static_cast<double>(e.Start), static_cast<double>(rza::core::ts::Now().Seconds()), 5);
}

TEST(Lifecycle, ShutdownEventAndItsLogLines) {
  FakeEvents sink;
  testing::internal::CaptureStderr();
  checkin::SendShutdownEvent(sink, 3, "bye");
  sink.fail = rza::core::errors::New("HTTP Status Code: 503 Service Unavailable");
  checkin::SendShutdownEvent(sink, 3, "bye");
  std::string err = testing::internal::GetCapturedStderr();
  // Unlike the startup event, a failed shutdown event logs the error text.
  EXPECT_NE(err.find("] sending shutdown event\n"), std::string::npos) << err;
  EXPECT_NE(
      err.find("] could not send shutdown event: HTTP Status Code: 503 Service Unavailable\n"),
      std::string::npos)
      << err;
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[0].Type, "Agent Shutdown");
  EXPECT_EQ(sink.events[0].Message, "bye");
  EXPECT_EQ(sink.events[0].Level, "info");
}

// Uses the real event client, so this checks the URL and the JSON field order.
TEST_F(CheckinTest, StartupEventOnTheWire) {
  checkin::SendStartupEvent(client->Events, 11, "ro-zavur-azereza", "1.0.0");
  ASSERT_EQ(fake->Requests().size(), 1u);
  EXPECT_EQ(fake->Requests()[0].url, "http://api.test/v2/events");
  api::Json j = LastBody();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"start", "uuid", "host", "type", "metric", "duration",
                                            "level", "score", "digest", "message", "meta"}));
  // An empty digest goes out as the string "0", while metric and meta go out as empty strings.
  EXPECT_EQ(j["digest"], "0");
  EXPECT_EQ(j["metric"], "");
  EXPECT_EQ(j["meta"], "");
}

}  // namespace
