// Blocking waits of the project's primitives, recorded by stack while a rate is set.

#include "core/blockprof/blockprof.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/chan/chan.h"
#include "core/chan/latch.h"
#include "core/chan/select.h"
#include "core/fault/symbolizer.h"

namespace rza::core::blockprof {
namespace {

// Count and nanoseconds of the waits whose stack passes through `function`.
std::pair<int64_t, int64_t> WaitsIn(const std::string& function) {
  fault::Symbolizer sym;
  int64_t count = 0, ns = 0;
  for (const auto& e : Snapshot()) {
    for (uintptr_t ret : e.stack) {
      auto s = sym.Lookup(ret - 1);
      if (s && s->function.find(function) != std::string::npos) {
        count += e.count;
        ns += e.ns;
        break;
      }
    }
  }
  return {count, ns};
}

constexpr auto kBlocked = std::chrono::milliseconds(30);

// Each keeps its own frame on the stack the profile records: not inlined,
// and its call not in tail position.
[[gnu::noinline]] void TakeBlocked(chan::Chan<int>& ch) {
  (void)ch.Take();
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}
[[gnu::noinline]] void PutBlocked(chan::Chan<int>& ch) {
  (void)ch.Put(2);
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}
[[gnu::noinline]] void LatchBlocked(chan::Latch& l) {
  l.Wait();
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}
[[gnu::noinline]] void SelectBlocked(chan::Chan<int>& ch) {
  chan::Select(chan::OnTake(ch, [](std::optional<int>) {}));
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}
[[gnu::noinline]] void TakeReady(chan::Chan<int>& ch) {
  (void)ch.Take();
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}

// Runs `wait` on a thread and releases it with `release` once it has been
// about to wait for kBlocked.
template <class W, class R>
void Blocked(W wait, R release) {
  std::atomic<bool> going{false};
  std::thread t([&] {
    going = true;
    wait();
  });
  while (!going) std::this_thread::yield();
  std::this_thread::sleep_for(kBlocked);
  release();
  t.join();
}

TEST(BlockProfile, RecordsEachKindOfWaitWithItsTimeWhileTheRateIsSet) {
  SetRate(10);
  chan::Chan<int> ch(1);
  chan::Chan<int> full(1);
  full.Put(1);
  chan::Latch latch;
  Blocked([&] { TakeBlocked(ch); }, [&] { ch.Put(1); });
  Blocked([&] { PutBlocked(full); }, [&] { full.Take(); });
  Blocked([&] { LatchBlocked(latch); }, [&] { latch.Close(); });
  Blocked([&] { SelectBlocked(ch); }, [&] { ch.Put(1); });
  SetRate(0);
  for (const char* f : {"TakeBlocked", "PutBlocked", "LatchBlocked", "SelectBlocked"}) {
    auto [count, ns] = WaitsIn(f);
    EXPECT_EQ(count, 1) << f;
    EXPECT_GE(ns, std::chrono::nanoseconds(kBlocked).count() / 3) << f;
  }
}

TEST(BlockProfile, NothingIsRecordedWithoutARateOrWithoutBlocking) {
  chan::Chan<int> ch(1);
  SetRate(0);
  Blocked([&] { TakeBlocked(ch); }, [&] { ch.Put(1); });
  SetRate(10);
  ch.Put(1);
  TakeReady(ch);  // a value was there: no wait
  SetRate(0);
  const auto before = WaitsIn("TakeBlocked");
  EXPECT_EQ(WaitsIn("TakeReady").first, 0);
  Blocked([&] { TakeBlocked(ch); }, [&] { ch.Put(1); });
  EXPECT_EQ(WaitsIn("TakeBlocked"), before);
}

[[gnu::noinline]] void RecordShortWaits(int n, int64_t ns) {
  for (int i = 0; i < n; ++i) Record(ns);
}

TEST(BlockProfile, ShortWaitsAreSampledAndCountedAtTheRate) {
  constexpr int64_t kRate = 2'000'000;
  SetRate(kRate);
  RecordShortWaits(400, kRate / 2);  // each kept with probability one half
  SetRate(0);
  auto [count, ns] = WaitsIn("RecordShortWaits");
  EXPECT_GT(count, 100);
  EXPECT_LT(count, 300);
  EXPECT_EQ(ns, count * kRate) << "a sampled short wait counts as the rate";
}

}  // namespace
}  // namespace rza::core::blockprof
