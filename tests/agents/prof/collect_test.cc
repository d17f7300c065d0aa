// What each collector records, looked at through this process's own symbols:
// CPU samples of a busy thread, the current stack of another thread, sampled
// heap blocks with their estimate and their frees.

#include "agents/prof/collect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "agents/prof/heap.h"
#include "agents/prof/sigprof.h"
#include "core/chan/latch.h"
#include "core/fault/symbolizer.h"

namespace rza::agents::prof {
namespace {
using ::testing::Contains;
using ::testing::HasSubstr;

// Whether a stack of return addresses passes through a function whose name
// holds `function`. One symbol session for many stacks.
class Namer {
 public:
  std::vector<std::string> Names(std::span<const uintptr_t> stack) {
    std::vector<std::string> out;
    for (uintptr_t ret : stack) {
      auto s = sym_.Lookup(ret - 1);
      out.push_back(s ? s->function : "?");
    }
    return out;
  }
  bool Has(std::span<const uintptr_t> stack, const std::string& function) {
    for (const auto& n : Names(stack))
      if (n.find(function) != std::string::npos) return true;
    return false;
  }

 private:
  core::fault::Symbolizer sym_;
};

std::vector<std::string> Names(std::span<const uintptr_t> stack) { return Namer().Names(stack); }
bool Names(std::span<const uintptr_t> stack, const std::string& function) {
  return Namer().Has(stack, function);
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Busy until this thread has had `d` of CPU time. The profiler's clock is
// the process's CPU time: on a loaded machine a span of wall time may hold
// only a few samples' worth of it. The clock is read after every slice of a
// few microseconds: under ThreadSanitizer, which holds an asynchronous signal
// until the thread's next intercepted call, that read hands each SIGPROF
// over before the next one can fall on it and coalesce; in the normal build
// it costs nothing, and either way the sample's stack runs through here.
[[gnu::noinline]] void BurnCpuHere(std::chrono::milliseconds d) {
  volatile uint64_t x = 0;
  const auto end = ThreadCpuTime() + d;
  while (ThreadCpuTime() < end)
    for (int i = 0; i < 1000; ++i) x = x * 31 + 7;
}

TEST(CpuRecorder, SamplesLandInTheBusyFunction) {
  const uint64_t lost = sigprof::Lost();
  auto [rec, err] = CpuRecorder::Start();
  ASSERT_FALSE(err) << err.text();
  // Two seconds of CPU time. How many of the timer's signals the kernel
  // delivers for them depends on the machine: idle, about 100 a second;
  // with the CPUs overcommitted, as few as a sixth of that were seen.
  BurnCpuHere(std::chrono::milliseconds(2000));
  Profile p = rec->Stop();
  EXPECT_FALSE(sigprof::CpuRunning());
  int64_t total = 0, here = 0;
  Namer namer;
  for (const auto& s : p.samples) {
    total += s.values[0];
    EXPECT_EQ(s.values[1], s.values[0] * 10'000'000);
    if (namer.Has(s.stack, "BurnCpuHere")) here += s.values[0];
  }
  // Every signal delivered is recorded: the ring never overflowed, and at
  // least a tenth of the nominal 200 samples arrived.
  EXPECT_EQ(sigprof::Lost(), lost);
  EXPECT_GT(total, 20) << total << " samples";
  EXPECT_GT(here * 2, total) << here << " of " << total << " samples in the busy function";
  EXPECT_GE(p.duration_nanos, 2'000'000'000);
}

TEST(CpuRecorder, OneAtATime) {
  auto [first, err] = CpuRecorder::Start();
  ASSERT_FALSE(err);
  auto [second, err2] = CpuRecorder::Start();
  EXPECT_EQ(err2.text(), "cpu profiling already in use");
  EXPECT_EQ(second, nullptr);
  first->Stop();
  auto [third, err3] = CpuRecorder::Start();
  EXPECT_FALSE(err3);
}

[[gnu::noinline]] void ParkHere(core::chan::Latch& release, std::atomic<int>& tid) {
  tid = ::gettid();
  release.Wait();
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}

TEST(ThreadStack, IsTheCurrentStackOfThatThread) {
  core::chan::Latch release;
  std::atomic<int> tid{0};
  std::thread t([&] { ParkHere(release, tid); });
  while (tid == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach the wait
  auto st = sigprof::ThreadStack(tid, std::chrono::seconds(5));
  release.Close();
  t.join();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(Names(*st, "ParkHere")) << ::testing::PrintToString(Names(*st));
  EXPECT_TRUE(Names(*st, "Latch::Wait")) << ::testing::PrintToString(Names(*st));
}

TEST(ThreadStack, OfThisThreadToo) {
  auto st = sigprof::ThreadStack(::gettid(), std::chrono::seconds(5));
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(Names(*st, "ThreadStack_OfThisThreadToo")) << ::testing::PrintToString(Names(*st));
}

TEST(ThreadStack, AThreadThatBlocksTheSignalGivesNone) {
  core::chan::Latch release;
  std::atomic<int> tid{0};
  std::thread t([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPROF);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    tid = ::gettid();
    release.Wait();
  });
  while (tid == 0) std::this_thread::yield();
  EXPECT_FALSE(sigprof::ThreadStack(tid, std::chrono::milliseconds(50)).has_value());
  release.Close();
  t.join();  // the pending signal goes with the thread
  // The next request is answered as usual.
  EXPECT_TRUE(sigprof::ThreadStack(::gettid(), std::chrono::seconds(5)).has_value());
}

[[gnu::noinline]] char* AllocateHere(size_t size) {
  char* p = new char[size];
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
  return p;
}

std::vector<std::unique_ptr<char[]>> Allocate(int n, size_t size) {
  std::vector<std::unique_ptr<char[]>> kept;
  kept.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) kept.emplace_back(AllocateHere(size));
  return kept;
}

// The profile's four values (alloc objects and bytes, in-use objects and
// bytes) summed over the stacks that pass through AllocateHere.
std::array<int64_t, 4> Here(const Profile& p) {
  std::array<int64_t, 4> t{};
  Namer namer;
  for (const auto& s : p.samples) {
    if (!namer.Has(s.stack, "AllocateHere")) continue;
    for (size_t i = 0; i < t.size(); ++i) t[i] += s.values[i];
  }
  return t;
}

// Sampled blocks (unscaled) through AllocateHere.
int64_t SampledHere() {
  int64_t n = 0;
  Namer namer;
  for (const auto& b : heap::Snapshot())
    if (namer.Has(b.stack, "AllocateHere")) n += b.allocs;
  return n;
}

TEST(HeapProfile, EstimatesTheLiveBlocksOfAStackAndForgetsFreedOnes) {
  ASSERT_TRUE(heap::HookLinked());
  const int64_t before = heap::Rate();
  heap::SetRate(4096);
  const auto start = Here(HeapProfile());
  auto kept = Allocate(8192, 512);  // 4 MiB: about a thousand samples
  const auto live = Here(HeapProfile());
  kept.clear();
  const auto freed = Here(HeapProfile());
  heap::SetRate(before);

  constexpr double kBlocks = 8192, kBytes = 8192.0 * 512;
  EXPECT_NEAR(static_cast<double>(live[0] - start[0]), kBlocks, kBlocks * 0.25);
  EXPECT_NEAR(static_cast<double>(live[1] - start[1]), kBytes, kBytes * 0.25);
  EXPECT_NEAR(static_cast<double>(live[2] - start[2]), kBlocks, kBlocks * 0.25);
  EXPECT_NEAR(static_cast<double>(live[3] - start[3]), kBytes, kBytes * 0.25);
  EXPECT_EQ(freed[2], start[2]);
  EXPECT_EQ(freed[3], start[3]);
  EXPECT_EQ(freed[1], live[1]) << "what was allocated stays in the alloc values";
}

TEST(HeapProfile, NothingIsSampledWithTheRateAtZero) {
  const int64_t before = heap::Rate();
  heap::SetRate(0);
  const int64_t sampled = SampledHere();
  auto kept = Allocate(8192, 512);
  EXPECT_EQ(SampledHere(), sampled);
  heap::SetRate(before);
}

}  // namespace
}  // namespace rza::agents::prof
