// What cpu/30s profiling costs: the process's CPU time over a wall-clock
// window (RZA_PROF_BENCH_SECONDS, 60 by default) while a stand-in for the
// agent runs, once without profiling and once with the profile task at
// cpu/30s uploading to a sink. The counter pct_core is the CPU time as a
// percentage of one core; the difference between the two runs is the cost
// of profiling, which should stay below 1.
//
// The stand-in: a poller that wakes each second and spends about two
// milliseconds building and parsing a batch of points, and a sender that
// takes each batch from a queue and encodes it. The same comparison on the
// agent program itself, polling the Jolokia test server, is
// bench/agents/ro-zavur-azereza/profiling_overhead.sh.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "agents/prof/collect.h"
#include "agents/prof/encode.h"
#include "agents/prof/profile.h"
#include "core/chan/chan.h"
#include "core/task/task.h"

namespace {
using std::chrono::steady_clock;

double CpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

int WindowSeconds() {
  const char* v = std::getenv("RZA_PROF_BENCH_SECONDS");
  int s = v ? std::atoi(v) : 60;
  return s > 0 ? s : 60;
}

// About two milliseconds of formatting and parsing.
std::string PollOnce(uint64_t tick) {
  std::string batch;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 200; ++i) {
      batch +=
          "divoz.status.metric_" + std::to_string(i) + '=' + std::to_string(tick * 7 + i) + ';';
    }
    double sum = 0;
    for (size_t pos = 0; (pos = batch.find('=', pos)) != std::string::npos; ++pos) {
      double v = 0;
      std::from_chars(batch.data() + pos + 1, batch.data() + batch.size(), v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
    if (round + 1 < 40) batch.clear();
  }
  return batch;
}

void BM_AgentCpuTime(benchmark::State& state) {
  const bool profiling = state.range(0) != 0;
  const auto window = std::chrono::seconds(WindowSeconds());
  double cpu = 0;
  std::atomic<int> uploads{0};
  for (auto _ : state) {
    const double start = CpuSeconds();
    std::stop_source stop;
    rza::core::chan::Chan<std::string> batches(4);
    auto sender = rza::core::task::Go("bench.sender", [&] {
      while (auto b = batches.Take()) benchmark::DoNotOptimize(std::hash<std::string>{}(*b));
    });
    auto poller = rza::core::task::Go("bench.poller", [&, st = stop.get_token()] {
      auto next = steady_clock::now();
      for (uint64_t tick = 0; !st.stop_requested(); ++tick) {
        batches.Put(PollOnce(tick));
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
      }
      batches.Close();
    });
    rza::core::task::Handle prof;
    if (profiling) {
      prof = rza::core::task::Go("bench.prof", [&] {
        rza::agents::prof::Env env;
        env.stop = stop.get_token();
        env.send = [&](std::string_view, std::string_view) {
          uploads++;
          return rza::core::errors::Error();
        };
        (void)rza::agents::prof::Run(env, "cpu/30s");  // only its cost is measured
      });
    }
    std::this_thread::sleep_for(window);
    stop.request_stop();
    poller.Wait();
    sender.Wait();
    prof.Wait();
    cpu = CpuSeconds() - start;
  }
  state.counters["cpu_s"] = cpu;
  state.counters["pct_core"] = 100 * cpu / static_cast<double>(window.count());
  state.counters["uploads"] = uploads.load();
}
BENCHMARK(BM_AgentCpuTime)
    ->ArgName("cpu30s")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

namespace {
// Encoding one profile: the part of each cycle that does not depend on the
// interval. The first one looks up every symbol; later ones of the same
// task find them kept.
void BM_EncodeGoroutineProfile(benchmark::State& state) {
  const bool kept = state.range(0) != 0;
  rza::agents::prof::Encoder encoder;
  for (auto _ : state) {
    auto profile = rza::agents::prof::GoroutineProfile();
    if (kept) {
      benchmark::DoNotOptimize(encoder.Encode(profile));
    } else {
      benchmark::DoNotOptimize(rza::agents::prof::Encode(profile));
    }
  }
}
BENCHMARK(BM_EncodeGoroutineProfile)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
}  // namespace
