/*
 * Drives a PacketPacer by hand with samples and wall times and checks when each sample reaches the
 * send callback. A sample stamped with an earlier second goes at once. One of the current second
 * that arrives early in it is held, and later ticks release held samples in proportion to the
 * share of the second that has passed, with a cap per tick. A late sample or a late tick flushes
 * everything held, in order. The Obs counters are checked in points, not samples, and the
 * per-cycle average is updated at each flush.
 */
#include "core/aggregator/pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace agg = rza::core::aggregator;
using namespace std::chrono_literals;
using rza::core::clock::WallTime;
using rza::core::telemetry::Sample;

// Base whole second for the tests; a sample stamped with it belongs to the current second of any
// wall time built by At with plus = 0.
constexpr uint32_t kSecond = 1700000000;

// Wall time `ofs` into second kSecond + `plus`.
WallTime At(std::chrono::milliseconds ofs, uint32_t plus = 0) {
  return WallTime(std::chrono::seconds(kSecond + plus) + ofs);
}

// A sample of `points` points, tagged by its host so the order shows.
Sample Make(uint64_t tag, size_t points, uint32_t ts = kSecond) {
  Sample s;
  s.Host = tag;
  s.Timestamp = rza::core::ts::Ts(ts);
  for (size_t i = 0; i < points; ++i) {
    std::string n = "p" + std::to_string(i);
    // Each point has value 1 and type 'g'; only the count matters here, since the pacer's counters
    // are in points: a three-point sample makes ObsSent 3.
    s.Points[n] = {n, 1, 'g'};
  }
  return s;
}

class PacerTest : public ::testing::Test {
 protected:
  // The send callback records only the host tag, so `sent` shows the order in which samples leave
  // the pacer.
  agg::PacketPacer pacer{[this](const Sample& s) { sent.push_back(s.Host); }};
  std::vector<uint64_t> sent;
};

TEST_F(PacerTest, SampleOfAnEarlierSecondGoesAtOnce) {
  pacer.OnSample(Make(1, 3, kSecond - 1), At(100ms));
  EXPECT_EQ(sent, std::vector<uint64_t>{1});
  EXPECT_EQ(pacer.ObsLastCycle(), 0);
}

TEST_F(PacerTest, SampleEarlyInItsSecondIsHeldUntilATick) {
  pacer.OnSample(Make(1, 3), At(100ms));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(pacer.ObsLastCycle(), 3);
  pacer.OnTick(At(20ms, 1));  // the first 29 ms of a second do nothing
  EXPECT_TRUE(sent.empty());
  // 129 ms is past the 29 ms dead zone, so this tick releases the held sample, and ObsSent counts
  // its 3 points.
  pacer.OnTick(At(129ms));
  EXPECT_EQ(sent, std::vector<uint64_t>{1});
  EXPECT_EQ(pacer.ObsSent(), 3);
}

TEST_F(PacerTest, LateSampleFlushesTheHeldOnesFirstAndUpdatesTheAverage) {
  pacer.OnSample(Make(1, 2), At(100ms));
  pacer.OnSample(Make(2, 3), At(200ms));
  pacer.OnSample(Make(3, 4), At(800ms));
  EXPECT_EQ(sent, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(pacer.ObsSent(), 0) << "a flush starts the count again";
  // The held points were 2 + 3 = 5, since sample 3 went straight out; the expected value is an
  // average that starts at 100 and weighs it 14 to 1 against those 5.
  EXPECT_DOUBLE_EQ(pacer.ObsPerCycle(), (100.0 * 14 + 5) / 15);
  EXPECT_EQ(pacer.ObsLastCycle(), 0);
  EXPECT_EQ(pacer.Held(), 0u);

  pacer.OnSample(Make(4, 1), At(900ms));  // nothing held since: the average stays
  EXPECT_DOUBLE_EQ(pacer.ObsPerCycle(), (100.0 * 14 + 5) / 15);
}

TEST_F(PacerTest, PacedReleaseTakesTheQuotaCappedAtSix) {
  for (uint64_t i = 1; i <= 10; ++i) pacer.OnSample(Make(i, 1), At(100ms));
  // due = 471/725 * 100 = 64, cap = (300 + 25) / 50 = 6.
  pacer.OnTick(At(500ms));
  EXPECT_EQ(sent, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(pacer.ObsSent(), 6);
  // Twenty-nine milliseconds later the due count is well above what is still held, and the
  // remaining four go.
  pacer.OnTick(At(529ms));
  EXPECT_EQ(sent, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(pacer.ObsSent(), 10);
}

TEST_F(PacerTest, PacedReleaseFollowsTheElapsedShare) {
  for (uint64_t i = 1; i <= 5; ++i) pacer.OnSample(Make(i, 1), At(30ms));
  pacer.OnTick(At(40ms));  // due = 11/725 * 100 = 1.5 -> 1
  EXPECT_EQ(sent, std::vector<uint64_t>{1});
  pacer.OnTick(At(69ms));  // due = 40/725 * 100 - 1 = 4.5 -> 4
  EXPECT_EQ(sent, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST_F(PacerTest, EveryPacedReleaseSendsAtLeastOneSample) {
  pacer.OnSample(Make(1, 50), At(30ms));
  pacer.OnSample(Make(2, 50), At(30ms));
  pacer.OnTick(At(59ms));  // due 4: the first sample alone passes it
  EXPECT_EQ(sent, std::vector<uint64_t>{1});
  pacer.OnTick(At(88ms));  // due = 59/725*100 - 50 < 0: still one sample
  EXPECT_EQ(sent, (std::vector<uint64_t>{1, 2}));
}

TEST_F(PacerTest, TickLateInTheSecondFlushes) {
  for (uint64_t i = 1; i <= 10; ++i) pacer.OnSample(Make(i, 1), At(100ms));
  pacer.OnTick(At(500ms));
  ASSERT_EQ(pacer.ObsSent(), 6);
  // 760 ms counts as late in the second: the four still held go at once and the sent count
  // restarts at zero.
  pacer.OnTick(At(760ms));
  EXPECT_EQ(sent.size(), 10u);
  EXPECT_EQ(pacer.ObsSent(), 0);
  pacer.OnTick(At(790ms));  // nothing held: nothing changes
  EXPECT_EQ(sent.size(), 10u);
}

TEST_F(PacerTest, FlushSendsEverythingHeldInOrder) {
  for (uint64_t i = 1; i <= 4; ++i) pacer.OnSample(Make(i, 2), At(100ms));
  pacer.Flush();
  EXPECT_EQ(sent, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(pacer.Held(), 0u);
}

TEST(PacerOffset, PastTheWholeSecond) {
  // Offset is the wall time past the last whole second, to the nanosecond: 999 ms plus 999999 ns
  // gives 999999999 ns.
  EXPECT_EQ(agg::PacketPacer::Offset(At(0ms)), 0ns);
  EXPECT_EQ(agg::PacketPacer::Offset(At(725ms)), 725ms);
  EXPECT_EQ(agg::PacketPacer::Offset(At(999ms) + 999999ns), 999999999ns);
}

}  // namespace
