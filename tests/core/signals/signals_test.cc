#include "core/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/child.h"

using rza::testing::Child;

namespace {

TEST(StandardSignals, AreHupIntTerm) {
  EXPECT_EQ(rza::core::signals::StandardSignals, (std::array<int, 3>{SIGHUP, SIGINT, SIGTERM}));
}

TEST(StandardSignals, EndTheProcessBeforeTheSubscription) {
  for (int sig : rza::core::signals::StandardSignals) {
    Child c({SIGNALS_HELPER, "default"});
    ASSERT_EQ(c.ReadLine(), "ready\n");
    ::kill(c.pid(), sig);
    auto r = c.Wait();
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, sig);
  }
}

// Sends each standard signal to the helper in `mode` and expects each to
// reach the handler, and none to end the process.
void ExpectEachReachesTheHandler(const char* mode) {
  Child c({SIGNALS_HELPER, mode});
  ASSERT_EQ(c.ReadLine(), "ready\n");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ::kill(c.pid(), sig);
    EXPECT_EQ(c.ReadLine(), "got " + std::to_string(sig) + "\n");
  }
  ::kill(c.pid(), SIGKILL);
  EXPECT_EQ(c.Wait().signal, SIGKILL) << "the signals did not end it";
}

TEST(StandardSignals, EachReachesTheHandler) { ExpectEachReachesTheHandler("each"); }

// The delivering task sleeps until a signal comes; one that lands on its
// own thread while it sleeps must wake it as well.
TEST(StandardSignals, EachReachesTheHandlerFromTheTasksOwnThread) {
  ExpectEachReachesTheHandler("each-on-task");
}

TEST(StandardSignals, AtMostOneWaitsWhileTheHandlerRuns) {
  Child c({SIGNALS_HELPER, "busy"});
  auto r = c.Wait();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "got 15\ngot 2\ngot 15\n") << r.err;
}

TEST(IgnoreBrokenPipe, WritesFailInsteadOfEndingTheProcess) {
  Child c({SIGNALS_HELPER, "sigpipe"});
  auto r = c.Wait();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "EPIPE\n");
}

}  // namespace
