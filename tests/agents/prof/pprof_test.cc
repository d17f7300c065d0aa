// Every profile type as the service receives it, read by the standard pprof
// reader ("go tool pprof -raw"): it parses, has the sample types of its
// kind, and names the functions of this program that the test made show up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/chan/chan.h"
#include "core/chan/latch.h"
#include "core/task/task.h"
#include "prof_fixture.h"

namespace rza::agents::prof {
namespace {
using std::chrono::minutes;
using ::testing::HasSubstr;

class Pprof : public testing::LogFixture {
 protected:
  // The reader's text for `bytes`; skips the test when Go is not installed.
  std::string Read(const std::string& bytes) {
    auto raw = testing::PprofRaw(bytes);
    if (!raw) return "";
    EXPECT_THAT(*raw, HasSubstr("Samples:")) << *raw;
    EXPECT_THAT(*raw, HasSubstr("Locations")) << *raw;
    return *raw;
  }
  bool HaveGo() { return !testing::GoBinary().empty(); }
};

#define SKIP_WITHOUT_GO() \
  if (!HaveGo()) GTEST_SKIP() << "Go is not installed: no pprof reader (Debian golang-go)"

// The functions the profiles must name. Kept out of line so each has a frame.
[[gnu::noinline]] void SpinForCpuProfile(const std::atomic<bool>& stop) {
  volatile uint64_t x = 0;
  while (!stop.load(std::memory_order_relaxed)) x = x * 31 + 7;
}

[[gnu::noinline]] std::vector<std::unique_ptr<char[]>> AllocateForHeapProfile() {
  std::vector<std::unique_ptr<char[]>> kept;
  for (int i = 0; i < 4096; ++i) kept.emplace_back(new char[1024]);
  return kept;
}

[[gnu::noinline]] void WaitForBlockProfile(core::chan::Chan<int>& ch) {
  (void)ch.Take();
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}

[[gnu::noinline]] void ParkForGoroutineProfile(core::chan::Latch& release,
                                               std::atomic<bool>& parked) {
  parked = true;
  release.Wait();
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}

[[gnu::noinline]] core::task::Handle StartTaskForThreadCreate(core::chan::Latch& release) {
  core::task::Handle h = core::task::Go("prof-test.park", [&release] { release.Wait(); });
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
  return h;
}

TEST_F(Pprof, CpuProfileNamesTheBusyLoop) {
  SKIP_WITHOUT_GO();
  std::atomic<bool> stop{false};
  std::thread busy([&] { SpinForCpuProfile(stop); });
  std::stop_source done;
  std::string bytes;
  Env env;  // the real clock: CPU samples need real CPU time
  env.stop = done.get_token();
  env.send = [&](std::string_view type, std::string_view b) {
    EXPECT_EQ(type, "cpu");
    bytes = b;
    done.request_stop();
    return core::errors::Error();
  };
  EXPECT_FALSE(prof::Run(env, "cpu/500ms"));
  stop = true;
  busy.join();
  std::string raw = Read(bytes);
  EXPECT_THAT(raw, HasSubstr("PeriodType: cpu nanoseconds"));
  EXPECT_THAT(raw, HasSubstr("Period: 10000000"));
  EXPECT_THAT(raw, HasSubstr("samples/count cpu/nanoseconds"));
  EXPECT_THAT(raw, HasSubstr("SpinForCpuProfile"));
}

TEST_F(Pprof, HeapProfileNamesTheAllocatingFunction) {
  SKIP_WITHOUT_GO();
  testing::TaskRun run("heap/1m");
  ASSERT_TRUE(run.clock().WaitForSleepers(1));  // the rate is set
  auto kept = AllocateForHeapProfile();
  std::string raw = Read(run.Cycle(minutes(1)).bytes);
  EXPECT_THAT(raw, HasSubstr("PeriodType: space bytes"));
  EXPECT_THAT(raw, HasSubstr("Period: 4096"));
  EXPECT_THAT(
      raw,
      HasSubstr("alloc_objects/count alloc_space/bytes inuse_objects/count inuse_space/bytes"));
  EXPECT_THAT(raw, HasSubstr("AllocateForHeapProfile"));
}

TEST_F(Pprof, BlockProfileNamesTheWaitingFunction) {
  SKIP_WITHOUT_GO();
  testing::TaskRun run("block/1m");
  ASSERT_TRUE(run.clock().WaitForSleepers(1));  // the rate is set
  core::chan::Chan<int> ch;
  std::thread waiter([&] { WaitForBlockProfile(ch); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ch.Put(1);
  waiter.join();
  std::string raw = Read(run.Cycle(minutes(1)).bytes);
  EXPECT_THAT(raw, HasSubstr("PeriodType: contentions count"));
  EXPECT_THAT(raw, HasSubstr("contentions/count delay/nanoseconds"));
  EXPECT_THAT(raw, HasSubstr("WaitForBlockProfile"));
}

TEST_F(Pprof, GoroutineProfileNamesWhereEachThreadIsNow) {
  SKIP_WITHOUT_GO();
  core::chan::Latch release;
  std::atomic<bool> in{false};
  std::thread parked([&] { ParkForGoroutineProfile(release, in); });
  while (!in) std::this_thread::yield();
  testing::TaskRun run("goroutine/1m");
  std::string raw = Read(run.Cycle(minutes(1)).bytes);
  release.Close();
  parked.join();
  EXPECT_THAT(raw, HasSubstr("PeriodType: goroutine count"));
  EXPECT_THAT(raw, HasSubstr("goroutine/count"));
  EXPECT_THAT(raw, HasSubstr("ParkForGoroutineProfile"));
}

TEST_F(Pprof, ThreadCreateProfileNamesWhereTasksWereStarted) {
  SKIP_WITHOUT_GO();
  core::chan::Latch release;
  core::task::Handle h = StartTaskForThreadCreate(release);
  while (!testing::TaskLive("prof-test.park"))
    std::this_thread::yield();  // a task counts once it runs
  testing::TaskRun run("threadcreate/1m");
  std::string raw = Read(run.Cycle(minutes(1)).bytes);
  release.Close();
  h.Wait();
  EXPECT_THAT(raw, HasSubstr("PeriodType: threadcreate count"));
  EXPECT_THAT(raw, HasSubstr("threadcreate/count"));
  EXPECT_THAT(raw, HasSubstr("StartTaskForThreadCreate"));
}

}  // namespace
}  // namespace rza::agents::prof
