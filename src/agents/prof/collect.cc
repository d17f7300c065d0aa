/*
 * Builds each kind of Profile from a snapshot of its source. A CpuRecorder turns on SIGPROF
 * sampling, and its reader task drains the signal ring into counts_ every 200 ms until the stop_
 * latch closes. Stop then turns the counts into samples. The goroutine, threadcreate, heap and
 * block profiles each take one snapshot, of thread stacks, live tasks, heap buckets or block
 * events, and stamp it with the current wall time.
 */
#include "agents/prof/collect.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "agents/prof/heap.h"
#include "agents/prof/sigprof.h"
#include "core/blockprof/blockprof.h"
#include "core/os/threads.h"

namespace rza::agents::prof {

namespace {
using Stack = std::vector<uintptr_t>;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// How often the reader empties the ring: far below the ten seconds of one
// busy thread that the ring holds.
constexpr auto kReadEvery = std::chrono::milliseconds(200);
// How long one thread has to answer a stack request.
constexpr auto kStackTimeout = std::chrono::milliseconds(100);

int64_t NowNanos() {
  return duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A profile whose samples count stacks (goroutine, threadcreate).
Profile CountProfile(const char* type, const std::map<Stack, int64_t>& counts) {
  Profile p;
  p.sample_types = {{type, "count"}};
  p.period_type = {type, "count"};
  p.period = 1;
  p.time_nanos = NowNanos();
  for (const auto& [stack, n] : counts) p.samples.push_back(Sample{stack, {n}});
  return p;
}

}  // namespace

CpuRecorder::CpuRecorder() = default;

// If StartCpu fails, the new recorder is destroyed with running_ still false, so its destructor
// does not call Stop.
core::errors::Result<std::unique_ptr<CpuRecorder>> CpuRecorder::Start() {
  std::unique_ptr<CpuRecorder> r(new CpuRecorder());
  if (auto err = sigprof::StartCpu()) return {nullptr, err};
  r->running_ = true;
  r->started_ = std::chrono::system_clock::now();
  r->started_mono_ = std::chrono::steady_clock::now();
  // The reader keeps a raw pointer. This holds because Stop, which the destructor calls while the
  // recorder runs, waits for the reader before returning.
  CpuRecorder* self = r.get();
  // WaitFor returns false on time-out, which starts another drain, and true once the latch closes,
  // which ends the task.
  r->reader_ = core::task::Go("prof.cpu-reader", [self] {
    while (!self->stop_.WaitFor(kReadEvery)) self->Collect();
  });
  return {std::move(r), {}};
}

// A recorder dropped without Stop still stops sampling and its reader; the profile is thrown away.
CpuRecorder::~CpuRecorder() {
  if (running_) Stop();
}

void CpuRecorder::Collect() {
  sigprof::Drain(
      [this](std::span<const uintptr_t> pcs) { counts_[Stack(pcs.begin(), pcs.end())]++; });
}

// The order matters. Sampling stops first, so the ring stops growing. The reader is ended and
// joined, so counts_ has one user again. The last Collect then picks up whatever the reader left
// behind.
Profile CpuRecorder::Stop() {
  sigprof::StopCpu();
  stop_.Close();
  reader_.Wait();
  running_ = false;
  Collect();
  // At 100 samples per second this is 10,000,000 ns. A stack seen 5 times gives the values {5,
  // 50,000,000}.
  constexpr int64_t kPeriod = 1'000'000'000 / sigprof::kHz;
  Profile p;
  p.sample_types = {{"samples", "count"}, {"cpu", "nanoseconds"}};
  p.period_type = {"cpu", "nanoseconds"};
  p.period = kPeriod;
  // The start time is wall-clock time, while the duration comes from the steady clock, so clock
  // changes do not distort it.
  p.time_nanos = duration_cast<nanoseconds>(started_.time_since_epoch()).count();
  p.duration_nanos =
      duration_cast<nanoseconds>(std::chrono::steady_clock::now() - started_mono_).count();
  for (const auto& [stack, n] : counts_) p.samples.push_back(Sample{stack, {n, n * kPeriod}});
  counts_.clear();
  return p;
}

Profile GoroutineProfile() {
  std::map<Stack, int64_t> counts;
  // Without /proc there is no thread to ask: an empty profile.
  for (pid_t tid : core::os::ThreadIds().value) {
    // A thread that gives no stack within kStackTimeout is left out. Threads with identical stacks
    // are counted under one key.
    if (auto st = sigprof::ThreadStack(tid, kStackTimeout)) counts[*st]++;
  }
  return CountProfile("goroutine", counts);
}

Profile ThreadCreateProfile() {
  std::map<Stack, int64_t> counts;
  for (const auto& t : core::task::Live()) {
    Stack s;
    for (int i = 0; i < t.created_at.size(); ++i)
      s.push_back(reinterpret_cast<uintptr_t>(t.created_at.frame(i)));
    counts[s]++;
  }
  return CountProfile("threadcreate", counts);
}

Profile HeapProfile() {
  // The rate is read once, so every bucket is scaled by the same value.
  const int64_t rate = heap::Rate();
  Profile p;
  p.sample_types = {
      {"alloc_objects", "count"},
      {"alloc_space", "bytes"},
      {"inuse_objects", "count"},
      {"inuse_space", "bytes"},
  };
  p.period_type = {"space", "bytes"};
  p.period = rate;
  p.time_nanos = NowNanos();
  for (const auto& b : heap::Snapshot()) {
    // A block of s bytes is sampled with probability 1-exp(-s/rate): scale
    // each count back to an estimate of all the blocks of that stack.
    auto scaled = [&](int64_t n, int64_t bytes) -> std::pair<int64_t, int64_t> {
      // An empty count, or sampling that is off, is passed through unscaled.
      if (n == 0 || rate <= 0) return {n, bytes};
      double avg = static_cast<double>(bytes) / static_cast<double>(n);
      // Example: rate 524288 and an average of 524288 bytes give scale 1/(1-e^-1) ≈ 1.582. So 10
      // blocks totalling 5,242,880 bytes become 16 and about 8,294,114.
      double scale = 1 / (1 - std::exp(-avg / static_cast<double>(rate)));
      return {static_cast<int64_t>(std::llround(static_cast<double>(n) * scale)),
              static_cast<int64_t>(std::llround(static_cast<double>(bytes) * scale))};
    };
    auto [an, ab] = scaled(b.allocs, b.alloc_bytes);
    // The in-use values are scaled by their own average size, so their factor can differ from the
    // factor of the allocation values.
    auto [in, ib] = scaled(b.allocs - b.frees, b.alloc_bytes - b.free_bytes);
    p.samples.push_back(Sample{b.stack, {an, ab, in, ib}});
  }
  return p;
}

Profile BlockProfile() {
  Profile p;
  p.sample_types = {{"contentions", "count"}, {"delay", "nanoseconds"}};
  p.period_type = {"contentions", "count"};
  p.period = 1;
  p.time_nanos = NowNanos();
  for (const auto& e : core::blockprof::Snapshot())
    p.samples.push_back(Sample{e.stack, {e.count, e.ns}});
  return p;
}

}  // namespace rza::agents::prof
