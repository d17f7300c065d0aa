// The capture cycle: one upload per interval with its lines, the sampling
// rates each type sets and restores, and failed uploads that neither end the
// task nor pile up memory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/prof/heap.h"
#include "core/blockprof/blockprof.h"
#include "prof_fixture.h"

namespace rza::agents::prof {
namespace {
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::Each;
using ::testing::ElementsAre;

using Cycle = testing::LogFixture;

TEST_F(Cycle, EachIntervalUploadsOneProfileOfItsType) {
  testing::TaskRun run("threadcreate/1m");
  for (int i = 0; i < 3; ++i) {
    testing::Upload up = run.Cycle(minutes(1));
    EXPECT_EQ(up.type, "threadcreate");
    ASSERT_GE(up.bytes.size(), 2u);
    EXPECT_EQ(up.bytes.substr(0, 2), "\x1f\x8b");  // gzip
  }
  EXPECT_FALSE(run.Stop());
  EXPECT_EQ(run.Count(), 3u);
  EXPECT_THAT(Messages(),
              ElementsAre("INFO will send threadcreate profile every 1m0s",
                          "DEBUG sending threadcreate profile", "INFO sent profile OK",
                          "DEBUG sending threadcreate profile", "INFO sent profile OK",
                          "DEBUG sending threadcreate profile", "INFO sent profile OK"));
}

TEST_F(Cycle, NothingIsSentBeforeTheFirstIntervalHasPassed) {
  testing::TaskRun run("goroutine/30s");
  ASSERT_TRUE(run.clock().WaitForSleepers(1));
  run.clock().Advance(seconds(29));
  ASSERT_TRUE(run.clock().WaitForSleepers(1));
  EXPECT_EQ(run.Count(), 0u);
  testing::Upload up = run.Cycle(seconds(1));
  EXPECT_EQ(up.type, "goroutine");
}

TEST_F(Cycle, HeapRateIsSetFromTheFirstCycleAndRestoredAtTheEnd) {
  const int64_t before = heap::Rate();
  ASSERT_NE(before, 4096);
  testing::TaskRun run("heap/1m");
  ASSERT_TRUE(run.clock().WaitForSleepers(1));
  EXPECT_EQ(heap::Rate(), 4096);
  run.Cycle(minutes(1));
  EXPECT_EQ(heap::Rate(), 4096);
  EXPECT_FALSE(run.Stop());
  EXPECT_EQ(heap::Rate(), before);
}

TEST_F(Cycle, BlockRateIsTenNanosecondsWhileTheTaskRuns) {
  const int64_t before = core::blockprof::Rate();
  testing::TaskRun run("block/1m");
  ASSERT_TRUE(run.clock().WaitForSleepers(1));
  EXPECT_EQ(core::blockprof::Rate(), 10);
  EXPECT_EQ(run.Cycle(minutes(1)).type, "block");
  EXPECT_FALSE(run.Stop());
  EXPECT_EQ(core::blockprof::Rate(), before);
}

// The service cannot be reached: every cycle logs the error once at WARN,
// the task goes on, and what it holds does not grow from cycle to cycle.
TEST_F(Cycle, FailedUploadsWarnOncePerCycleAndHoldNoMemory) {
  Capture(false);  // count the lines only: kept lines would be growth too
  const core::errors::Error refused("connect to 127.0.0.1 port 9: Connection refused");
  testing::TaskRun run("threadcreate/10s", refused);
  run.KeepUploads(false);
  for (int i = 0; i < 5; ++i) run.Cycle(seconds(10));  // warm up the caches
  ASSERT_TRUE(run.clock().WaitForSleepers(1));         // the cycle's line is written
  EXPECT_EQ(lines_->Warns(), 5);
  const int64_t start = testing::AllocatedBytes();
  constexpr int kCycles = 40;
  for (int i = 0; i < kCycles; ++i) run.Cycle(seconds(10));
  ASSERT_TRUE(run.clock().WaitForSleepers(1));
  const int64_t growth = testing::AllocatedBytes() - start;
  EXPECT_EQ(lines_->Warns(), 5 + kCycles);
  EXPECT_EQ(run.Count(), 5u + kCycles);
  // One encoded profile is a few kilobytes: anything kept per cycle would
  // show here as far more than this bound.
  EXPECT_LT(growth, 64 * 1024) << "bytes allocated over " << kCycles << " cycles";
  EXPECT_FALSE(run.Stop());
}

TEST_F(Cycle, AFailedUploadLogsTheErrorAloneAtWarn) {
  testing::TaskRun run("goroutine/1s", core::errors::Error("401 Unauthorized"));
  run.Cycle(seconds(1));
  (void)run.Stop();  // its result is not what this test checks
  EXPECT_THAT(Messages(), ElementsAre("INFO will send goroutine profile every 1s",
                                      "DEBUG sending goroutine profile", "WARN 401 Unauthorized"));
}

}  // namespace
}  // namespace rza::agents::prof
