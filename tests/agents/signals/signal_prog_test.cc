// The signal layer in a real process: a signal, the shutdown event against
// the API test server, the exit line and status 0.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "apiserver/api_server.h"
#include "support/child.h"

namespace apiserver = rza::testing::apiserver;
using namespace std::chrono_literals;

namespace {

struct Run {
  std::unique_ptr<rza::testing::Child> child;
  rza::testing::Child::Result result;
};

std::unique_ptr<rza::testing::Child> Start(const apiserver::Server& server, const char* mode) {
  auto child = std::make_unique<rza::testing::Child>(
      std::vector<std::string>{SIGNAL_PROG, server.BaseURI(), mode});
  EXPECT_EQ(child->ReadLine(10s), "ready\n");
  return child;
}

// Ends with the exit line's markers: "... exiting on <signal> <event> <extra>".
std::string ExitLine(const std::string& err) {
  auto at = err.find("ro-zavur-azereza version 1.0.0 exiting on ");
  if (at == std::string::npos) return "<no exit line> " + err;
  return err.substr(at, err.find('\n', at) - at);
}

// Two runs side by side, each held up until the 5.5-second limit: a slow
// shutdown event, and a procedure that never returns.
TEST(SignalProgram, TheLimitEndsSlowEventAndStuckProcedureWithStatusZero) {
  apiserver::Server slow_api{apiserver::Options{"signal-token"}};
  apiserver::Answer slow;
  slow.delay = 20s;  // far beyond the limit; the server cuts it short when it stops
  slow_api.Script("POST", "/v2/events", slow);
  apiserver::Server api{apiserver::Options{"signal-token"}};

  auto slow_event = Start(slow_api, "clean");
  auto stuck = Start(api, "stuck");
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(slow_event->pid(), SIGTERM), 0);
  ASSERT_EQ(::kill(stuck->pid(), SIGHUP), 0);
  ::kill(slow_event->pid(), SIGTERM);  // a second signal waits and is never handled

  auto a = slow_event->Wait(20s);
  auto b = stuck->Wait(20s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(a.exited && a.code == 0) << a.err;
  EXPECT_TRUE(b.exited && b.code == 0) << b.err;
  EXPECT_LT(took, 10s);  // the 5.5-second limit, with room for a loaded machine
  EXPECT_NE(a.err.find("[INFO] pid["), std::string::npos) << a.err;
  EXPECT_EQ(ExitLine(a.err),
            "ro-zavur-azereza version 1.0.0 exiting on terminated [event:timeout] [extra:clean]");
  EXPECT_EQ(ExitLine(b.err),
            "ro-zavur-azereza version 1.0.0 exiting on hangup [event:sent] "
            "[extra:timeout:sendToAggrExited]");
  size_t exit_lines = 0;
  for (size_t at = a.err.find("exiting on"); at != std::string::npos;
       at = a.err.find("exiting on", at + 1))
    ++exit_lines;
  EXPECT_EQ(exit_lines, 1u);
  EXPECT_NE(a.err.find("] sending shutdown event\n"), std::string::npos) << a.err;

  auto events = api.RequestsTo("events");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ((*events[0].json)["type"], "Agent Shutdown");
  EXPECT_EQ((*events[0].json)["message"],
            "ro-zavur-azereza 1.0.0 stopped: signal received (hangup)");
  EXPECT_EQ((*events[0].json)["host"], 7);
}

TEST(SignalProgram, QuickShutdownAndFaultingProcedure) {
  apiserver::Server api{apiserver::Options{"signal-token"}};
  auto clean = Start(api, "clean");
  auto panic = Start(api, "panic");
  ASSERT_EQ(::kill(clean->pid(), SIGINT), 0);
  ASSERT_EQ(::kill(panic->pid(), SIGTERM), 0);
  auto a = clean->Wait(10s);
  auto b = panic->Wait(10s);
  EXPECT_TRUE(a.exited && a.code == 0) << a.err;
  EXPECT_TRUE(b.exited && b.code == 0) << b.err;
  EXPECT_EQ(ExitLine(a.err),
            "ro-zavur-azereza version 1.0.0 exiting on interrupt [event:sent] [extra:clean]");
  EXPECT_EQ(ExitLine(b.err),
            "ro-zavur-azereza version 1.0.0 exiting on terminated [event:sent] [extra:panic]");
  EXPECT_EQ(api.RequestsTo("events").size(), 2u);
}

}  // namespace
