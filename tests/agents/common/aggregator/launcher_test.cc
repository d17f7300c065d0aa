/*
 * Runs launcher::SendToAggregator against real Unix-socket and UDP receivers, using a JumpingClock
 * so retry pauses cost no real time. Each test goes through Run, which closes the sample queue
 * first so the chosen sender returns at once. It then checks the stderr lines, the receivers'
 * counters, the recorded sleeps, the exit queue and the check-in status. The cases cover picking
 * the first reachable address, retrying a missing socket inside one shared window, a sender fault,
 * passing samples and the line logger, and exiting with status 1.
 */
#include "agents/common/aggregator/launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "agents/checkin/state.h"
#include "core/fault/fault.h"
#include "receiver.h"
#include "support/fake_line_logger.h"
#include "support/temp_dir.h"

namespace {

namespace launcher = rza::agents::common::aggregator;
namespace agg = rza::core::aggregator;
using namespace std::chrono_literals;
using rza::testing::aggregator::Receiver;
using rza::testing::aggregator::ReceiverOptions;

// A clock whose sleeps return at once, moving time on by their length, so
// that the 4-second probe window passes without waiting.
class JumpingClock final : public rza::core::clock::Clock {
 public:
  // Wall time and monotonic time both start at their zero value and advance together by the total
  // slept.
  rza::core::clock::WallTime Now() override {
    std::lock_guard<std::mutex> g(mu_);
    return rza::core::clock::WallTime{} + elapsed_;
  }
  rza::core::clock::MonoTime Mono() override {
    std::lock_guard<std::mutex> g(mu_);
    return rza::core::clock::MonoTime{} + elapsed_;
  }
  // Never waits and always reports a full sleep, whatever the stop token says; each length is kept
  // for the tests to inspect.
  bool Sleep(std::chrono::nanoseconds d, std::stop_token) override {
    std::lock_guard<std::mutex> g(mu_);
    elapsed_ += d;
    sleeps_.push_back(d);
    return true;
  }
  // Returns a copy taken under the lock, so the test can read it while other code may still be
  // sleeping.
  std::vector<std::chrono::nanoseconds> Sleeps() {
    std::lock_guard<std::mutex> g(mu_);
    return sleeps_;
  }

 private:
  // Guards elapsed_ and sleeps_ in every method.
  std::mutex mu_;
  std::chrono::nanoseconds elapsed_{0};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

using rza::testing::TempDir;

// Looks up the launcher's task in the check-in registry; an empty string means it was never
// registered.
std::string CheckinStatus() {
  for (const auto& t : rza::agents::checkin::Tasks()) {
    if (t.Name == launcher::kTaskName) return t.Status;
  }
  return "";
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock and logger live in the fixture, so they outlive each call. random always returns
    // 0, which makes any value drawn from it fixed.
    opt.clock = &clock;
    opt.line_logger = [this] { return logger; };
    opt.random = [](int64_t) { return 0; };
  }

  // Runs the launcher on an already closed sample queue, so the chosen
  // sender returns at once; gives back what the launcher wrote to stderr.
  std::string Run(const std::vector<std::string>& uris, bool bin) {
    samples.Close();
    ::testing::internal::CaptureStderr();
    // If the launcher throws, the capture is ended before rethrowing, so it does not stay active
    // into later tests.
    try {
      launcher::SendToAggregator(uris, bin, samples, &quit, opt);
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    return ::testing::internal::GetCapturedStderr();
  }

  JumpingClock clock;
  std::shared_ptr<rza::testing::FakeLineLogger> logger =
      std::make_shared<rza::testing::FakeLineLogger>();
  launcher::Options opt;
  agg::SampleQueue samples{400};
  // After each run this holds one entry, which the tests check with quit.Len().
  agg::ExitQueue quit{1};
  TempDir dir;
};

TEST_F(LauncherTest, AListeningUnixSocketIsChosenWithOneProbe) {
  auto [unix_r, err] = Receiver::ListenUnix(dir.Path("ipc.gob"));
  ASSERT_FALSE(err);
  auto [udp_r, uerr] = Receiver::ListenUdp("127.0.0.1:0");
  ASSERT_FALSE(uerr);
  // The Unix address comes first and binary mode is chosen; its success means the UDP address is
  // never reached.
  std::string out = Run({unix_r->Address(), udp_r->Address()}, true);

  EXPECT_NE(out.find("[INFO] pid[" + std::to_string(::getpid()) + "] Using aggregator URI " +
                     unix_r->Address() + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Ignoring"), std::string::npos) << out;
  ASSERT_TRUE(unix_r->WaitConnections(1));
  // The single connection is the probe itself; the sender, given an already closed queue, opens
  // none.
  EXPECT_EQ(unix_r->Connections(), 1u) << "the probe; the sender had nothing to send";
  EXPECT_EQ(udp_r->EmptyDatagrams(), 0u) << "the UDP address is never probed";
  // The first probe succeeded, so no pause was taken.
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(quit.Len(), 1u);
  EXPECT_EQ(CheckinStatus(), rza::agents::checkin::kExitedOK);
}

TEST_F(LauncherTest, AMissingSocketIsRetriedForFourSecondsThenUDPIsProbedOnce) {
  auto [udp_r, uerr] = Receiver::ListenUdp("127.0.0.1:0", ReceiverOptions::Text());
  ASSERT_FALSE(uerr);
  const std::string missing = dir.Path("ipc.gob");
  // Text mode matches the UDP receiver built with ReceiverOptions::Text().
  std::string out = Run({missing, udp_r->Address()}, false);

  // Probes at 0, 0.3, ..., 3.9 s fail inside the window, the one at 4.2 s
  // decides: fifteen probes, fourteen pauses of 300 ms.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::nanoseconds>(14, 300ms));
  EXPECT_NE(
      out.find("] Ignoring aggregator URI " + missing + ": UnixClient.Write: cannot connect\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("] Using aggregator URI " + udp_r->Address() + "\n"), std::string::npos)
      << out;
  // A UDP probe is one empty datagram, and only one is sent once the window is over.
  ASSERT_TRUE(udp_r->WaitEmptyDatagrams(1));
  EXPECT_EQ(udp_r->EmptyDatagrams(), 1u);
  EXPECT_EQ(quit.Len(), 1u);
}

TEST_F(LauncherTest, TheWindowIsSharedLaterAddressesGetOneProbe) {
  auto [udp_r, uerr] = Receiver::ListenUdp("127.0.0.1:0", ReceiverOptions::Text());
  ASSERT_FALSE(uerr);
  std::string out =
      Run({dir.Path("a"), "var/run/relative", dir.Path("b"), udp_r->Address()}, false);
  // There are fourteen pauses in total, the same as for one missing socket, because the window is
  // counted once across all addresses. The relative path fails at once as a host:port without a
  // port, and b, coming after the window, gets a single probe.
  EXPECT_EQ(clock.Sleeps().size(), 14u);
  EXPECT_NE(out.find("Ignoring aggregator URI var/run/relative: address var/run/relative: missing "
                     "port in address"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Ignoring aggregator URI " + dir.Path("b") + ": "), std::string::npos);
}

TEST_F(LauncherTest, ASenderFaultLeavesTheTokenAndTheExitedState) {
  auto [unix_r, err] = Receiver::ListenUnix(dir.Path("ipc.gob"));
  ASSERT_FALSE(err);
  // Plain text chosen on a stream socket: the sender refuses with a fault,
  // which the task runner handles.
  try {
    // Plain text over a stream socket makes the sender raise a fault; reaching FAIL means nothing
    // was thrown.
    Run({unix_r->Address()}, false);
    FAIL();
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "plain over unix socket not yet supported");
  }
  // Even after the fault, the exit token is queued and the task is marked as exited OK.
  EXPECT_EQ(quit.Len(), 1u);
  EXPECT_EQ(CheckinStatus(), rza::agents::checkin::kExitedOK);
}

TEST_F(LauncherTest, TheSenderGetsTheLineLoggerAndTheSamples) {
  auto [unix_r, err] = Receiver::ListenUnix(dir.Path("ipc.gob"));
  ASSERT_FALSE(err);
  rza::core::telemetry::Sample s;
  s.Host = 9;
  s.Timestamp = rza::core::ts::Ts(1);
  s.Points["divoz.status.x"] = {"divoz.status.x", 1, 'g'};
  // A 256-character name; the expectations below show it goes to the line logger and not to the
  // receiver.
  s.Points[std::string(256, 'n')] = {std::string(256, 'n'), 1, 'g'};
  // The sample is queued before Run closes the queue, so the sender still drains it before
  // returning.
  samples.Put(s);
  Run({unix_r->Address()}, true);
  ASSERT_TRUE(unix_r->WaitObservations(1));
  EXPECT_EQ(unix_r->Observations()[0].name, "divoz.status.x");
  ASSERT_EQ(logger->Lines().size(), 1u) << "the overlong name went to the line logger";
}

using LauncherDeathTest = LauncherTest;

TEST_F(LauncherDeathTest, NoUsableAddressEndsTheProcessWithStatusOne) {
  // In threadsafe style the child re-runs the test from the start and builds its own fixture.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  samples.Close();
  // A relative path is parsed as host:port and rejected with no probe, leaving no address and a
  // FATAL exit.
  EXPECT_EXIT(launcher::SendToAggregator({"var/run/quillmar/qm-aggregator/ipc.gob"}, true, samples,
                                         &quit, opt),
              ::testing::ExitedWithCode(1),
              "Ignoring aggregator URI var/run/quillmar/qm-aggregator/ipc.gob: address "
              "var/run/quillmar/qm-aggregator/ipc.gob: missing port in address\n.*\\[FATAL\\] "
              "pid\\[[0-9]+\\] No valid aggregator URIs\n");
  // The paths must be the same in the child, which builds its own fixture.
  const std::string a = "/nonexistent/rza-agg/a.sock", b = "/nonexistent/rza-agg/b.sock";
  // Both sockets are missing; each is ignored with a connect error, and then the process exits
  // with status 1.
  EXPECT_EXIT(launcher::SendToAggregator({a, b}, true, samples, &quit, opt),
              ::testing::ExitedWithCode(1),
              "Ignoring aggregator URI " + a + ": UnixClient.Write: cannot connect\n.*" +
                  "Ignoring aggregator URI " + b + ": UnixClient.Write: cannot connect\n.*" +
                  "No valid aggregator URIs");
}

}  // namespace
