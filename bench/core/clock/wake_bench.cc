// What a wake-up costs the thread that wakes, in CPU time of that thread:
// woken by its own timer after the processor sat idle (the ticker, the
// dropped-tick reporter), or handed a value by a thread that a timer just
// woke (the ticker's subscribers, the aggregator sender). Each task of the
// agent wakes about once a second, so on a host where the first kind costs
// many times the second, these two figures set most of the agent's steady
// CPU beside the poller's exchanges. The figures to read are the counters;
// real time is mostly the sleep. The agent holds its threads on one
// processor: run this under `taskset -c N` to see them as it does.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/chan/chan.h"
#include "core/clock/clock.h"

namespace {

using std::chrono::milliseconds;

double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The sleeping thread's CPU from before `sleep` to after it, per wake.
template <class Sleep>
void CountCpuPerWake(benchmark::State& state, Sleep sleep) {
  double cpu = 0;
  for (auto _ : state) {
    const double before = ThreadCpuMicros();
    sleep();
    cpu += ThreadCpuMicros() - before;
  }
  state.counters["us_cpu_per_wake"] = cpu / static_cast<double>(state.iterations());
}

void BM_WokenByOwnTimer(benchmark::State& state) {
  const milliseconds idle(state.range(0));
  auto& clock = rza::core::clock::Real();
  CountCpuPerWake(state, [&] { clock.Sleep(idle); });
}
BENCHMARK(BM_WokenByOwnTimer)->Arg(1)->Arg(100)->Arg(1000)->Iterations(10)->UseRealTime();

// The same wake through the bare system call, for reference: what the clock's
// own sleep adds to a wake-up.
void BM_WokenByNanosleep(benchmark::State& state) {
  const auto idle_ms = state.range(0);
  const timespec idle{idle_ms / 1000, (idle_ms % 1000) * 1000000};
  CountCpuPerWake(state, [&] { nanosleep(&idle, nullptr); });
}
BENCHMARK(BM_WokenByNanosleep)->Arg(1)->Arg(100)->Arg(1000)->Iterations(10)->UseRealTime();

// A timer wakes this thread, which hands a value to each of `range(1)`
// takers; the takers' CPU from before their take to after it, per wake.
void BM_WokenByAnotherThread(benchmark::State& state) {
  const milliseconds idle(state.range(0));
  const auto takers = static_cast<size_t>(state.range(1));
  auto& clock = rza::core::clock::Real();
  std::vector<std::unique_ptr<rza::core::chan::Chan<int>>> queues;
  std::vector<double> cpu(takers, 0);
  // Every queue before any taker starts: a taker reads the list while it runs.
  for (size_t i = 0; i < takers; ++i) {
    queues.push_back(std::make_unique<rza::core::chan::Chan<int>>(1));
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < takers; ++i) {
    threads.emplace_back([&, i] {
      for (;;) {
        const double before = ThreadCpuMicros();
        if (!queues[i]->Take()) return;
        cpu[i] += ThreadCpuMicros() - before;
      }
    });
  }
  double waker = 0;
  for (auto _ : state) {
    const double before = ThreadCpuMicros();
    clock.Sleep(idle);
    for (auto& q : queues) q->Put(1);
    waker += ThreadCpuMicros() - before;
    clock.Sleep(milliseconds(5));  // the takers are done and waiting again
  }
  for (auto& q : queues) q->Close();
  for (auto& t : threads) t.join();
  double taken = 0;
  for (double c : cpu) taken += c;
  const auto wakes = static_cast<double>(state.iterations());
  state.counters["us_cpu_per_wake"] = taken / wakes / static_cast<double>(takers);
  state.counters["us_cpu_waker"] = waker / wakes;
}
BENCHMARK(BM_WokenByAnotherThread)->Args({1000, 1})->Args({1000, 5})->Iterations(10)->UseRealTime();

}  // namespace
