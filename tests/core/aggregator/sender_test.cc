// The public senders end to end: real transports, the project's test
// aggregator on the other side.

#include "core/aggregator/sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/aggregator/encode.h"
#include "core/fault/fault.h"
#include "receiver.h"
#include "support/fake_clock.h"
#include "support/fake_line_logger.h"
#include "support/temp_dir.h"

namespace {

namespace agg = rza::core::aggregator;
using namespace std::chrono_literals;
using rza::core::telemetry::Sample;
using rza::testing::FakeLineLogger;
using rza::testing::aggregator::Receiver;
using rza::testing::aggregator::ReceiverOptions;
using rza::testing::aggregator::WireFormat;

using rza::testing::TempDir;

// Builds a sample with the given host, timestamp and named points, all of one type letter; an
// empty list gives a sample with no points.
Sample Make(uint64_t host, uint32_t ts, std::vector<std::pair<std::string, double>> points,
            uint8_t type = 'g') {
  Sample s;
  s.Host = host;
  s.Timestamp = rza::core::ts::Ts(ts);
  for (auto& [n, v] : points) s.Points[n] = {n, v, type};
  return s;
}

// `n` points named prefix000, prefix001, ...
Sample Many(uint64_t host, uint32_t ts, const std::string& prefix, int n) {
  std::vector<std::pair<std::string, double>> pts;
  for (int i = 0; i < n; ++i) {
    char num[16];
    // Three-digit zero padding keeps every name the same length, so the byte counts in the
    // datagram test are fixed: a 93-character prefix gives 96-character names.
    std::snprintf(num, sizeof num, "%03d", i);
    pts.emplace_back(prefix + num, i);
  }
  return Make(host, ts, pts);
}

// Keeps only the point names, in arrival order, for comparing what the receiver saw.
std::vector<std::string> Names(const std::vector<rza::testing::aggregator::Observation>& obs) {
  std::vector<std::string> out;
  for (const auto& o : obs) out.push_back(o.name);
  return out;
}

// Runs a sender in a thread of its own; Join closes the queue first.
class SenderRun {
 public:
  template <class F>
  explicit SenderRun(F body)
      : thread_([this, body] {
          // An exception from the sender is caught here and kept in fault_, so a fault on the
          // worker thread shows up in the test instead of ending the process.
          try {
            body();
          } catch (const std::exception& e) {
            fault_ = e.what();
          }
        }) {}
  // Joining in the destructor matters when an assertion returns early, because destroying a
  // joinable std::thread calls std::terminate.
  ~SenderRun() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Fault() const { return fault_; }

 private:
  // Declared before thread_, so it is constructed before the thread starts and may write to it.
  std::string fault_;
  std::thread thread_;
};

TEST(TextSender, OneGaugeIsOneDatagramEndingInALineBreak) {
  auto [r, err] = Receiver::ListenUdp("127.0.0.1:0", ReceiverOptions::Text());
  ASSERT_FALSE(err);
  agg::SampleQueue q(10);
  agg::ExitQueue quit(1);
  q.Put(Make(0, 1, {}));  // no points: skipped
  q.Put(Make(0, 1, {{"divoz.status.x", 12.5}}));
  q.Put(Make(42, 1, {{"divoz.status.y", 1000000}}, 'd'));
  q.Put(Make(0, 1, {{"agents.x.latency", 1500}}, 't'));
  q.Close();
  // The queue was closed beforehand, so the sender handles the four samples and then returns on
  // its own.
  agg::SendToAggregator(q, &quit, r->Address(), std::make_shared<FakeLineLogger>());
  // The sender puts its exit token back into quit when it returns.
  EXPECT_EQ(quit.Len(), 1u);
  ASSERT_TRUE(r->WaitUnits(3));
  // Host 0 adds no prefix while host 42 leads its line; the timer value 1500 of type 't' is
  // written as 1.5us.
  EXPECT_EQ(r->Units(),
            (std::vector<std::string>{"divoz.status.x 12.5 g\n", "42 divoz.status.y 1000000 d\n",
                                      "agents.x.latency 1.5us t\n"}));
  EXPECT_TRUE(r->Errors().empty());
}

TEST(TextSender, LinesPastFiveHundredEightBytesSplitIntoDatagrams) {
  auto [r, err] = Receiver::ListenUdp("127.0.0.1:0", ReceiverOptions::Text());
  ASSERT_FALSE(err);
  agg::SampleQueue q(10);
  // Lines "nameNNN V g" of 100 bytes: the fifth line reaches 5 * 100 + 4 = 504
  // bytes, the sixth 605: the datagram goes without a trailing line break.
  const std::string pad(93, 'p');
  q.Put(Many(0, 1, pad, 8));
  // Two lines that end exactly on a full buffer: nothing is left to send.
  q.Put(Make(0, 1, {{std::string(250, 'a'), 1}, {std::string(249, 'b'), 2}}));
  q.Close();
  // A null quit queue and a null logger are accepted when nothing fails.
  agg::SendToAggregator(q, nullptr, r->Address(), nullptr);
  ASSERT_TRUE(r->WaitObservations(10));
  auto units = r->Units();
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].size(), 605u);
  EXPECT_NE(units[0].back(), '\n');
  EXPECT_EQ(units[1].back(), '\n');
  EXPECT_EQ(units[1].size(), 2u * 101);
  // The names of 250 and 249 bytes make lines of 254 and 253 bytes; joined by one break that is
  // 508 bytes, with no trailing break.
  EXPECT_EQ(units[2].size(), 508u);
  EXPECT_NE(units[2].back(), '\n');
  auto obs = r->Observations();
  // Index 5 is the sixth line, the last one of the first datagram.
  EXPECT_EQ(obs[5].name, pad + "005");
  EXPECT_EQ(obs[9].name, std::string(249, 'b'));
}

TEST(TextSender, AStreamTransportIsAFaultAfterWhichTheTokenIsBack) {
  TempDir dir;
  agg::SampleQueue q(1);
  agg::ExitQueue quit(1);
  // A path without a port is a unix stream socket, which the text sender does not take: it throws,
  // and the token still goes back.
  EXPECT_THROW(agg::SendToAggregator(q, &quit, dir.Path("agg.sock"), nullptr),
               rza::core::fault::Fault);
  EXPECT_EQ(quit.Len(), 1u);
}

TEST(TextSender, AnUnknownTypeLetterIsAFaultAfterWhichTheTokenIsBack) {
  agg::SampleQueue q(1);
  agg::ExitQueue quit(1);
  // 'q' is a type letter the encoder does not know.
  q.Put(Make(0, 1, {{"x", 1}}, 'q'));
  try {
    agg::SendToAggregator(q, &quit, "127.0.0.1:9", nullptr);
    FAIL();
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "unimplemented typeq");
  }
  EXPECT_EQ(quit.Len(), 1u);
}

TEST(Senders, ClientCreationFailureIsFatalWithALoggerAndAFaultWithout) {
  agg::SampleQueue q(1);
  agg::ExitQueue quit(1);
  auto l = std::make_shared<FakeLineLogger>();
  // With a logger, the creation failure is logged and then ends through the fatal path, which
  // surfaces here as rza::testing::FatalExit.
  EXPECT_THROW(agg::SendGobsToAggregator(q, &quit, "var/run/x", l), rza::testing::FatalExit);
  EXPECT_EQ(l->Lines(), std::vector<std::string>{"unable to create client for var/run/x : address "
                                                 "var/run/x: missing port in address\n"});
  EXPECT_EQ(quit.Len(), 1u);
  int token;
  // Emptying quit first shows that the second call puts a token back by itself.
  quit.TryTake(token);
  try {
    agg::SendToAggregator(q, &quit, "var/run/x", nullptr);
    FAIL();
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "unable to create client");
  }
  EXPECT_EQ(quit.Len(), 1u);
}

TEST(StreamSender, DrainsTheQueueOnCloseAndReturnsTheToken) {
  TempDir dir;
  auto [r, err] = Receiver::ListenUnix(dir.Path("agg.sock"));
  ASSERT_FALSE(err);
  // Capacity 400 lets every sample be queued before the sender starts.
  agg::SampleQueue q(400);
  agg::ExitQueue quit(1);
  for (uint32_t ts = 1; ts <= 20; ++ts) q.Put(Many(5, ts, "divoz.status.m", 30));
  q.Put(Many(5, 99, "divoz.status.a-rather-long-point-name-to-fill-batches.", 400));
  q.Close();
  agg::SendGobsToAggregator(q, &quit, r->Address(), std::make_shared<FakeLineLogger>());
  EXPECT_EQ(quit.Len(), 1u);
  ASSERT_TRUE(r->WaitObservations(20 * 30 + 400));
  auto units = r->Units();
  // Every unit the receiver got fits within kStreamBatchLimit, and all of them came over the one
  // connection.
  for (const auto& u : units) EXPECT_LE(u.size(), agg::kStreamBatchLimit);
  EXPECT_GT(units.size(), 21u) << "the big sample needs several batches";
  EXPECT_EQ(r->Connections(), 1u);
  EXPECT_TRUE(r->Errors().empty());
}

TEST(StreamSender, AggregatorGoesAwayAndComesBack) {
  TempDir dir;
  const std::string path = dir.Path("agg.sock");
  auto [r1, err] = Receiver::ListenUnix(path);
  ASSERT_FALSE(err);
  agg::SampleQueue q(10);
  agg::ExitQueue quit(1);
  auto l = std::make_shared<FakeLineLogger>();
  // The sender runs on its own thread so the test can stop and restart the listener while it is
  // sending.
  SenderRun run([&] { agg::SendGobsToAggregator(q, &quit, path, l); });

  q.Put(Make(1, 1, {{"first", 1}}));
  ASSERT_TRUE(r1->WaitObservations(1));
  // Stopping the first listener breaks the connection the sender holds.
  r1->Stop();

  q.Put(Make(1, 2, {{"lost", 2}}));  // the old connection is gone: an error, no signal
  ASSERT_TRUE(l->WaitLines(1));
  // The log line describes the failed batch: one observation of 30 bytes, none of them written.
  EXPECT_TRUE(
      l->Lines()[0].starts_with("error sending gob (1 obs 30 bytes) to aggregator: sent 0 "
                                "bytes- write unix ->" +
                                path + ": "))
      << l->Lines()[0];

  // A new listener at the same path; the next sample reaches it over a new connection.
  auto [r2, err2] = Receiver::ListenUnix(path);
  ASSERT_FALSE(err2);
  q.Put(Make(1, 3, {{"third", 3}}));
  ASSERT_TRUE(r2->WaitObservations(1));
  q.Close();
  run.Join();
  // The write failure is logged, not thrown, so the sender ends without a fault.
  EXPECT_EQ(run.Fault(), "");
  EXPECT_EQ(Names(r1->Observations()), std::vector<std::string>{"first"});
  EXPECT_EQ(Names(r2->Observations()), std::vector<std::string>{"third"})
      << "the failed batch is not sent again";
  EXPECT_EQ(l->Lines().size(), 1u);
  EXPECT_EQ(quit.Len(), 1u);
}

// The datagram sender with the wall clock in the test's hand. A sample of an
// earlier second goes at once: once it has arrived, every sample queued
// before it has been handled.
class PacketSenderTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSecond = 1700000000;

  void SetUp() override {
    auto [r, err] = Receiver::ListenUdp("127.0.0.1:0");
    ASSERT_FALSE(err);
    receiver = std::move(r);
    // The wall clock starts 100 ms into kSecond, so samples stamped kSecond are early in their
    // second and get held.
    clock.SetWall(rza::core::clock::WallTime(std::chrono::seconds(kSecond) + 100ms));
    opt.clock = &clock;
    // The random source records the bound it is asked for and returns 0, which fixes the ticker's
    // phase.
    opt.random = [this](int64_t bound) {
      bound_seen = bound;
      return 0;
    };
  }

  // Puts a past-second sample and waits until it has arrived. The count is
  // taken before the put: the sample may arrive before the next line runs.
  void Barrier(const std::string& name) {
    size_t want = receiver->Observations().size() + 1;
    q.Put(Make(7, kSecond - 1, {{name, 0}}));
    ASSERT_TRUE(receiver->WaitObservations(want));
  }

  rza::testing::FakeClock clock;
  agg::SenderOptions opt;
  int64_t bound_seen = 0;
  std::unique_ptr<Receiver> receiver;
  agg::SampleQueue q{400};
  agg::ExitQueue quit{1};
};

TEST_F(PacketSenderTest, HoldsSamplesOfTheCurrentSecondUntilATick) {
  SenderRun run([&] { agg::SendGobsToAggregator(q, &quit, receiver->Address(), nullptr, opt); });
  // One sleeper on the fake clock means the ticker thread is waiting for its first tick.
  ASSERT_TRUE(clock.WaitForSleepers(1)) << "the ticker runs";
  EXPECT_EQ(bound_seen, 29000000) << "the phase is drawn below 29 ms";

  q.Put(Make(7, kSecond, {{"held", 1}}));
  Barrier("barrier");
  // The held sample has not gone, though the barrier queued after it has already arrived.
  EXPECT_EQ(Names(receiver->Observations()), std::vector<std::string>{"barrier"});

  clock.Advance(29ms);  // a tick 129 ms into the second releases it
  ASSERT_TRUE(receiver->WaitObservations(2));
  EXPECT_EQ(Names(receiver->Observations()), (std::vector<std::string>{"barrier", "held"}));
  q.Close();
  run.Join();
  EXPECT_EQ(quit.Len(), 1u);
}

TEST_F(PacketSenderTest, LateSampleGoesAtOnceAfterTheHeldOnes) {
  SenderRun run([&] { agg::SendGobsToAggregator(q, &quit, receiver->Address(), nullptr, opt); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  q.Put(Make(7, kSecond, {{"held", 1}}));
  Barrier("barrier");
  // At 800 ms the sample counts as late in its second, as in the pacer test, so it goes at once.
  clock.SetWall(rza::core::clock::WallTime(std::chrono::seconds(kSecond) + 800ms));
  q.Put(Make(7, kSecond, {{"late", 1}}));
  ASSERT_TRUE(receiver->WaitObservations(3));
  // The held sample leaves before the late one.
  EXPECT_EQ(Names(receiver->Observations()), (std::vector<std::string>{"barrier", "held", "late"}));
  q.Close();
}

TEST_F(PacketSenderTest, CloseSendsEverythingHeldBeforeReturning) {
  SenderRun run([&] { agg::SendGobsToAggregator(q, &quit, receiver->Address(), nullptr, opt); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  for (int i = 0; i < 5; ++i) q.Put(Many(7, kSecond, "s" + std::to_string(i) + ".", 30));
  Barrier("barrier");
  // Closing the queue makes the sender flush the five held samples before it returns.
  q.Close();
  run.Join();
  EXPECT_EQ(quit.Len(), 1u);
  ASSERT_TRUE(receiver->WaitObservations(1 + 5 * 30));
  auto names = Names(receiver->Observations());
  EXPECT_EQ(names.front(), "barrier");
  EXPECT_EQ(names[1], "s0.000");
  EXPECT_EQ(names.back(), "s4.029");
  // Each datagram fits within kDatagramBatchLimit, though 150 points were flushed together.
  for (const auto& u : receiver->Units()) EXPECT_LE(u.size(), agg::kDatagramBatchLimit);
  EXPECT_TRUE(receiver->Errors().empty());
}

}  // namespace
