// The transport's cancellation lines: for a request its caller cancels and
// for one that runs into its overall time-out; none for other outcomes.

#include "agents/common/log_transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/gofmt/gofmt.h"
#include "log/log_fixture.h"

namespace rza::agents::common {
namespace {

using namespace std::chrono_literals;

// Answers after `delay` with `err` (none: a 200 answer); a stop request ends
// the wait at once with "request cancelled".
class FakeTransport final : public core::http::Transport {
 public:
  FakeTransport(std::chrono::milliseconds delay, std::string err) : delay_(delay), err_(err) {}
  core::errors::Result<core::http::Response> Do(const core::http::Request&,
                                                std::stop_token st) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(mu);
    if (cv.wait_for(l, st, delay_, [] { return false; }) || st.stop_requested()) {
      return {{}, core::errors::New("request cancelled")};
    }
    if (!err_.empty()) return {{}, core::errors::New(err_)};
    core::http::Response r;
    r.status = 200;
    return {r, {}};
  }

 private:
  std::chrono::milliseconds delay_;
  std::string err_;
};

class LogTransportTest : public log::testing::LogFileFixture {
 protected:
  core::http::Request Req(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    core::http::Request r;
    r.url = "https://user:pw@api.example/v2/hosts/7?type=x%20y";
    r.timeout = timeout;
    return r;
  }
  static bool Begins(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
  }
};

TEST_F(LogTransportTest, CancelledByTheCaller) {
  LogTransport t(std::make_shared<FakeTransport>(10s, ""), 60s);
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  auto [resp, err] = t.Do(Req(), stop.get_token());
  canceller.join();
  EXPECT_EQ(err.text(), "request cancelled");
  auto m = Messages();
  ASSERT_EQ(m.size(), 2u) << Contents();
  EXPECT_EQ(m[0], "[WARN] pid[" + std::to_string(::getpid()) +
                      "] Cancelling request with uri \"/v2/hosts/7?type=x%20y\"");
  EXPECT_TRUE(Begins(m[1], "[WARN] pid[" + std::to_string(::getpid()) +
                               "] Request with uri \"/v2/hosts/7?type=x%20y\" successfully "
                               "cancelled after "))
      << m[1];
  // Never the credentials of the URL.
  EXPECT_EQ(Contents().find("pw"), std::string::npos);
}

// A stop request that takes `wind_down` to end the exchange, as a transport
// does that must close its connection first.
class SlowToCancel final : public core::http::Transport {
 public:
  explicit SlowToCancel(std::chrono::milliseconds wind_down) : wind_down_(wind_down) {}
  core::errors::Result<core::http::Response> Do(const core::http::Request&,
                                                std::stop_token st) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, st, [] { return false; });
    std::this_thread::sleep_for(wind_down_);
    return {{}, core::errors::New("request cancelled")};
  }

 private:
  std::chrono::milliseconds wind_down_;
};

// The second line tells how long the cancellation took, not how long the
// request had run before it: cancelled after 2 s, ended 50 ms later.
TEST_F(LogTransportTest, CancelledAfterTellsTheCancellationsOwnTime) {
  LogTransport t(std::make_shared<SlowToCancel>(50ms), 60s);
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(2s);
    stop.request_stop();
  });
  auto [resp, err] = t.Do(Req(), stop.get_token());
  canceller.join();
  auto m = Messages();
  ASSERT_EQ(m.size(), 2u) << Contents();
  const std::string after = " successfully cancelled after ";
  const size_t at = m[1].find(after);
  ASSERT_NE(at, std::string::npos) << m[1];
  auto [ns, perr] = core::gofmt::ParseDuration(m[1].substr(at + after.size()));
  ASSERT_FALSE(perr) << m[1];
  EXPECT_GE(ns, 50'000'000) << m[1];
  EXPECT_LT(ns, 2'000'000'000) << m[1];
}

TEST_F(LogTransportTest, OverallTimeOut) {
  struct Case {
    std::optional<std::chrono::milliseconds> request_timeout;
    std::chrono::milliseconds default_timeout;
  };
  // The request's own limit, and the default when it sets none.
  const Case cases[] = {{20ms, 60s}, {std::nullopt, 20ms}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = dir_.Path("timeout" + std::to_string(n++) + ".log");
    ASSERT_FALSE(log::UseLogfile(file));
    LogTransport t(std::make_shared<FakeTransport>(50ms, "request timed out"), c.default_timeout);
    auto [resp, err] = t.Do(Req(c.request_timeout), {});
    EXPECT_EQ(err.text(), "request timed out");
    std::string text = rza::testing::ReadFile(file);
    size_t first = text.find("[WARN] pid[" + std::to_string(::getpid()) +
                             "] Cancelling request with uri \"/v2/hosts/7?type=x%20y\"\n");
    size_t second =
        text.find("] Request with uri \"/v2/hosts/7?type=x%20y\" successfully cancelled after ");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
  }
}

TEST_F(LogTransportTest, NoLinesForAnswersAndQuickFailures) {
  LogTransport ok(std::make_shared<FakeTransport>(0ms, ""), 60s);
  EXPECT_FALSE(ok.Do(Req(), {}).err);
  LogTransport refused(std::make_shared<FakeTransport>(0ms, "connection refused"), 60s);
  EXPECT_EQ(refused.Do(Req(), {}).err.text(), "connection refused");
  EXPECT_EQ(Contents(), "");
}

TEST(RequestURI, Forms) {
  EXPECT_EQ(RequestURI("http://h"), "/");
  EXPECT_EQ(RequestURI("http://h/"), "/");
  EXPECT_EQ(RequestURI("http://h/a%2Fb/c"), "/a%2Fb/c");
  EXPECT_EQ(RequestURI("http://h/c d"), "/c%20d");
  EXPECT_EQ(RequestURI("http://h/jolokia/read/x?ignoreErrors=true"),
            "/jolokia/read/x?ignoreErrors=true");
  EXPECT_EQ(RequestURI("http://h/p?"), "/p?");
}

}  // namespace
}  // namespace rza::agents::common
