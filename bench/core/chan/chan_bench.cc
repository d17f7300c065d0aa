// Put/take round trips between two threads: a ping queue and a pong queue.
#include <benchmark/benchmark.h>

#include <thread>

#include "core/chan/chan.h"

namespace {
// range(0) sets the capacity of both queues, 0, 1 or 400; each iteration is one ping to the echo
// thread and its pong back.
void BM_RoundTrip(benchmark::State& state) {
  rza::core::chan::Chan<int> ping(static_cast<size_t>(state.range(0)));
  rza::core::chan::Chan<int> pong(static_cast<size_t>(state.range(0)));
  std::thread echo([&] {
    while (auto v = ping.Take()) pong.Put(*v);
  });
  for (auto _ : state) {
    ping.Put(1);
    benchmark::DoNotOptimize(pong.Take());
  }
  // Closing ping makes Take return empty in the echo thread, which ends its loop so join can
  // return.
  ping.Close();
  echo.join();
}
BENCHMARK(BM_RoundTrip)->Arg(0)->Arg(1)->Arg(400)->UseRealTime();

void BM_UncontendedPutTake(benchmark::State& state) {
  rza::core::chan::Chan<int> c(400);
  int v = 0;
  for (auto _ : state) {
    // One thread, and each put is taken at once, so the queue never holds more than one value.
    c.TryPut(1);
    c.TryTake(v);
  }
  benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_UncontendedPutTake);
}  // namespace
