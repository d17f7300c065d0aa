// The database connection loop: credential fetches with their waits, the
// credentials tried, the four events, check-in, cancellation and the exit
// when nothing may be retried.

#include "agents/metricagent/connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "agents/checkin/state.h"
#include "agents/metricagent/divoz_connect.h"
#include "agents/metricagent/jolokia_peer.h"
#include "log/log_fixture.h"
#include "support/stepping_clock.h"

namespace ma = rza::agents::metricagent;
namespace api = rza::api_client;
using rza::core::errors::Error;
using rza::testing::SteppingClock;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

api::MapReply Answer(int status, std::optional<ma::Credentials> creds, std::string err = "",
                     std::string credential_type = "") {
  api::MapReply r;
  r.response = api::ApiResponse{status, std::to_string(status), {}};
  if (!credential_type.empty())
    r.response->Header.emplace_back("X-Qm-Meta-Credential-Type", credential_type);
  r.map = std::move(creds);
  if (!err.empty()) r.err = rza::core::errors::New(err);
  return r;
}

api::MapReply Unreachable() {
  api::MapReply r;
  r.err = rza::core::errors::New("dial tcp 127.0.0.1:9: connect: connection refused");
  return r;
}

std::string CheckinStatus(std::string_view task, std::string* event = nullptr) {
  for (const auto& t : rza::agents::checkin::Tasks()) {
    if (t.Name != task) continue;
    if (event) *event = t.Event;
    return t.Status;
  }
  return "";
}

// The loop on a stepping clock with a scripted API and scripted attempts.
class ConnectLoopTest : public rza::log::testing::LogFileFixture {
 protected:
  ma::ConnectEnv Env(bool fetch_config = true) {
    ma::ConnectEnv env;
    env.fetch = [this](uint64_t host, std::string_view type) {
      std::lock_guard<std::mutex> l(mu_);
      EXPECT_EQ(host, 42u);
      EXPECT_EQ(type, "divoz");
      ++fetches_;
      if (answers_.empty()) return Unreachable();
      auto a = answers_.front();
      if (answers_.size() > 1) answers_.pop_front();
      return a;
    };
    env.fetch_config = fetch_config;
    env.host_id = 42;
    env.clock = &clock_;
    return env;
  }

  // An attempt that fails with `err` until `succeed_at` (1-based; 0: never).
  ma::ConnectAttempt Attempt(int succeed_at, std::string err = "connection refused") {
    return [this, succeed_at, err](const ma::Credentials& creds, std::string_view binding) {
      EXPECT_EQ(binding, "");
      tried_.push_back(creds);
      std::string event;
      statuses_.push_back(CheckinStatus("connectToDB", &event) + " " + event);
      if (static_cast<int>(tried_.size()) == succeed_at) {
        return ma::AttemptResult{std::make_any<int>(7), {}, creds};
      }
      return ma::AttemptResult{{}, rza::core::errors::New(err), {}};
    };
  }

  // Cancels the loop at the n-th wait.
  void CancelAtSleep(size_t n) {
    clock_.BeforeSleep([this, n] {
      if (clock_.Sleeps().size() == n) cancel_.request_stop();
    });
  }

  std::vector<api::Event> Events() {
    std::vector<api::Event> out;
    api::Event e;
    while (events_.TryTake(e) == rza::core::chan::Status::kOk) out.push_back(e);
    return out;
  }

  std::vector<std::string> WarnLines() {
    std::vector<std::string> out;
    for (const auto& m : Messages())
      if (m.find("[WARN]") != std::string::npos) out.push_back(m);
    return out;
  }

  ma::Connected Run(bool fetch_config, const ma::ConnectAttempt& attempt) {
    return ma::ConnectToDB("divoz", &events_, ma::DefaultCredentials(), cancel_.get_token(),
                           attempt, Env(fetch_config));
  }

  SteppingClock clock_;
  std::mutex mu_;
  std::deque<api::MapReply> answers_;
  int fetches_ = 0;
  std::vector<ma::Credentials> tried_;
  std::vector<std::string> statuses_;
  std::stop_source cancel_;
  ma::EventQueue events_{40};
};

TEST_F(ConnectLoopTest, NotFoundTriesTheDefaultsAtOnceAndSaysSo) {
  answers_ = {Answer(404, ma::Credentials{}, "HTTP Status Code: 404 Not Found")};
  auto c = Run(true, Attempt(1));

  ASSERT_TRUE(c.conn.has_value());
  EXPECT_EQ(std::any_cast<int>(c.conn), 7);
  EXPECT_EQ(c.creds, ma::DefaultCredentials());
  EXPECT_THAT(tried_, ElementsAre(ma::DefaultCredentials()));
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_THAT(WarnLines(), ElementsAre(HasSubstr(
                               "ConnectToDB: HTTP 404 can't get credentials: HTTP Status Code: "
                               "404 Not Found")));
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "Database Connection Error");
  EXPECT_EQ(events[0].Level, "info");
  EXPECT_EQ(events[0].Message,
            "Did not find any credentials for connecting to the database; using standard ones.");
  EXPECT_EQ(events[0].Host, 42u);
  EXPECT_EQ(events[0].UUID.size(), 32u);
  EXPECT_GT(events[0].Start, 1600000000u);
  EXPECT_THAT(statuses_, ElementsAre("Unfinished "));
  EXPECT_EQ(CheckinStatus("connectToDB"), "ExitedOK");
}

// An answer of 200 that cannot be read counts as "no credentials" too; any
// other status is retried like an unreachable API.
TEST_F(ConnectLoopTest, StatusDecidesBetweenDefaultsAndAnotherFetch) {
  answers_ = {Answer(500, std::nullopt, "HTTP Status Code: 500"),
              Answer(200, std::nullopt, "invalid character 'x' looking for beginning of value")};
  auto c = Run(true, Attempt(1));
  ASSERT_TRUE(c.conn.has_value());
  EXPECT_EQ(fetches_, 2);
  EXPECT_THAT(clock_.Sleeps(), ElementsAre(seconds(2)));
  EXPECT_THAT(tried_, ElementsAre(ma::DefaultCredentials()));
  EXPECT_THAT(
      WarnLines(),
      ElementsAre(HasSubstr("ConnectToDB: HTTP 500 can't get credentials: HTTP Status Code: 500"),
                  HasSubstr("ConnectToDB: HTTP 200 can't get credentials: invalid character")));
}

TEST_F(ConnectLoopTest, UnreachableApiIsRetriedWithGrowingWaitsUntilCancelled) {
  CancelAtSleep(20);
  auto c = Run(true, Attempt(0));

  EXPECT_FALSE(c.conn.has_value());
  EXPECT_TRUE(tried_.empty());  // the defaults are never tried
  EXPECT_EQ(fetches_, 20);      // the first without a wait
  auto sleeps = clock_.Sleeps();
  ASSERT_EQ(sleeps.size(), 20u);
  std::vector<nanoseconds> first(sleeps.begin(), sleeps.begin() + 8);
  EXPECT_THAT(first, ElementsAre(seconds(2), seconds(4), seconds(8), seconds(16), seconds(30),
                                 seconds(60), seconds(60), seconds(60)));
  // The same error: written at the first fetch and again once 600 s have passed.
  auto warns = WarnLines();
  ASSERT_EQ(warns.size(), 2u);
  for (const auto& w : warns)
    EXPECT_THAT(w, HasSubstr("ConnectToDB: dial tcp 127.0.0.1:9: connect: connection refused"));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(CheckinStatus("connectToDB"), "Exited");
}

TEST_F(ConnectLoopTest, CancelledBeforeTheFirstFetchReturnsNothing) {
  cancel_.request_stop();
  auto c = Run(true, Attempt(1));
  EXPECT_FALSE(c.conn.has_value());
  EXPECT_EQ(fetches_, 0);
}

// Credentials from the API that do not work: one event per attempt, worded
// by where they come from, with the attempt's error; the next fetch follows
// the next wait; check-in carries the last event's identifier.
TEST_F(ConnectLoopTest, FailingCredentialsGiveEventsWordedByTheirSource) {
  struct Case {
    std::string credential_type;
    std::string want_prefix;
  };
  for (const Case& c :
       {Case{"environment",
             "Could not connect to database using provided Environment "
             "credentials: "},
        Case{"", "Could not connect to database using provided Host credentials: "},
        Case{"host", "Could not connect to database using provided Host credentials: "}}) {
    SCOPED_TRACE(c.credential_type);
    tried_.clear();
    statuses_.clear();
    answers_ = {
        Answer(200, ma::Credentials{{"jolokia", "http://127.0.0.1:1"}}, "", c.credential_type)};
    auto r = Run(true, Attempt(3, "Get \"http://127.0.0.1:1/jolokia/version\": refused"));
    ASSERT_TRUE(r.conn.has_value());
    ASSERT_EQ(tried_.size(), 3u);
    EXPECT_EQ(tried_[0].at("source"), c.credential_type);
    EXPECT_EQ(tried_[0].at("jolokia"), "http://127.0.0.1:1");
    EXPECT_EQ(r.creds, tried_[2]);
    auto events = Events();
    ASSERT_EQ(events.size(), 2u);  // nothing when the credentials from the API work
    for (const auto& e : events) {
      EXPECT_EQ(e.Level, "warn");
      EXPECT_EQ(e.Message, c.want_prefix + "Get \"http://127.0.0.1:1/jolokia/version\": refused");
    }
    EXPECT_NE(events[0].UUID, events[1].UUID);
    EXPECT_THAT(statuses_, ElementsAre("Unfinished ", "Unfinished " + events[0].UUID,
                                       "Unfinished " + events[1].UUID));
  }
  EXPECT_THAT(clock_.Sleeps(),
              ElementsAre(seconds(2), seconds(4), seconds(2), seconds(4), seconds(2), seconds(4)));
}

TEST_F(ConnectLoopTest, EmptyCredentialsFromTheApiMeanTheDefaults) {
  answers_ = {Answer(200, ma::Credentials{})};
  CancelAtSleep(1);
  auto c = Run(true, Attempt(0));
  EXPECT_FALSE(c.conn.has_value());
  EXPECT_THAT(tried_, ElementsAre(ma::DefaultCredentials()));
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Level, "warn");
  EXPECT_EQ(events[0].Message, "Did not find any credentials for connecting to the database.");
}

TEST_F(ConnectLoopTest, WithoutFetchingOneWorkingAttemptIsEnough) {
  auto c = Run(false, Attempt(1));
  ASSERT_TRUE(c.conn.has_value());
  EXPECT_EQ(fetches_, 0);
  EXPECT_TRUE(clock_.Sleeps().empty());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Level, "info");
}

using ConnectLoopDeathTest = ConnectLoopTest;

TEST_F(ConnectLoopDeathTest, WithoutFetchingOneFailedAttemptEndsTheProcessWithStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rza::log::SetLevel(rza::log::INFO);
        (void)rza::log::UseLogfile("/dev/stderr");
        Run(false, Attempt(0, "Get \"http://127.0.0.1:8778/jolokia/version\": refused"));
      },
      ::testing::ExitedWithCode(2),
      "\\[FATAL\\] pid\\[[0-9]+\\] cannot connect to db @ \\{:\\*\\*\\*@:/\\} \\+ \\{\\} : Get "
      "\"http://127.0.0.1:8778/jolokia/version\": refused");
}

// The Jolokia attempt itself: never a password in what it reports.
class TryConnectingTest : public rza::log::testing::LogFileFixture {
 protected:
  void SetUp() override {
    LogFileFixture::SetUp();
    if (!rza::testing::JolokiaPeer::Available())
      GTEST_SKIP() << "Jolokia peer not built (javac or jars missing)";
  }
};

TEST_F(TryConnectingTest, WorkingEndpointIsReturnedWithItsCredentials) {
  rza::testing::JolokiaPeer peer({"--auth", "monitor:s3cret"});
  ASSERT_GT(peer.port(), 0);
  rza::log::SetLevel(rza::log::DEBUG);
  ma::Credentials creds = {{"jolokia", peer.Url("monitor:s3cret")}, {"source", "host"}};
  auto r = ma::TryConnecting(creds, "");
  ASSERT_FALSE(r.err) << r.err.text();
  auto db = std::any_cast<std::shared_ptr<ma::DivozDB>>(r.conn);
  EXPECT_EQ(db->String(), "http://monitor:....@127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_EQ(r.creds, creds);
  auto log = Contents();
  EXPECT_THAT(log, HasSubstr("] trying credentials: \"http://monitor:....@127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("] connected to Jolokia "));
  EXPECT_THAT(log, HasSubstr(" [protocol "));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

TEST_F(TryConnectingTest, FailuresNeverShowThePassword) {
  rza::testing::JolokiaPeer peer({"--auth", "monitor:s3cret"});
  ASSERT_GT(peer.port(), 0);
  std::string port = std::to_string(peer.port());
  for (const std::string& url :
       {"http://monitor:wr0ng-s3cret@127.0.0.1:" + port,           // refused by the server
        std::string("http://monitor:s3cret@127.0.0.1:70000"),      // port out of range
        std::string("http://monitor:s3cret@127.0.0.1:8778/path"),  // a path
        std::string("http://monitor:s3cret@127.0.0.1:8778/%zz"),   // malformed
        std::string("htt p://monitor:s3cret@[::1"),                // does not parse at all
        std::string("")}) {
    SCOPED_TRACE(url);
    auto r = ma::TryConnecting({{"jolokia", url}}, "");
    EXPECT_FALSE(r.conn.has_value());
    ASSERT_TRUE(r.err);
    EXPECT_THAT(r.err.text(), Not(HasSubstr("s3cret")));
    EXPECT_TRUE(r.creds.empty());
  }
  EXPECT_THAT(Contents(), Not(HasSubstr("s3cret")));
}

// The whole loop with the real attempt: the event of a bad URL from the API
// carries the reason, masked.
TEST_F(ConnectLoopTest, EventOfAMalformedCredentialUrlCarriesNoPassword) {
  answers_ = {Answer(200, ma::Credentials{{"jolokia", "http://monitor:s3cret@127.0.0.1:70000"}})};
  CancelAtSleep(1);
  auto c = ma::ConnectToDB("divoz", &events_, ma::DefaultCredentials(), cancel_.get_token(),
                           ma::TryConnecting, Env(true));
  EXPECT_FALSE(c.conn.has_value());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0].Message,
              StartsWith("Could not connect to database using provided Host credentials: "));
  EXPECT_THAT(events[0].Message, HasSubstr("...."));
  EXPECT_THAT(events[0].Message, Not(HasSubstr("s3cret")));
  EXPECT_THAT(Contents(), Not(HasSubstr("s3cret")));
}

}  // namespace
