// The logger's costs: a Debugf below the level (one atomic load), an Infof
// written to a log file from 1 and 8 threads, and a bare write(2) of a line
// of the same length for comparison.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "log/log.h"

namespace {
namespace log = rza::log;

const std::string kDir = [] {
  char tmpl[] = "/tmp/rza-log-bench-XXXXXX";
  return std::string(::mkdtemp(tmpl));
}();

void BM_DebugfDisabled(benchmark::State& state) {
  log::SetLevel(log::INFO);
  std::string s = "payload";
  int64_t i = 0;
  for (auto _ : state) {
    log::Debugf("value {} of {}", ++i, s);
  }
}
BENCHMARK(BM_DebugfDisabled);

void BM_InfofToFile(benchmark::State& state) {
  if (state.thread_index() == 0) {
    log::SetLevel(log::INFO);
    // Rotation keeps the disk use bounded; it is part of the real cost.
    if (auto err = log::UseLogfile(kDir + "/bench.log", {.MaxSize = 64 << 20, .MaxBackups = 1})) {
      state.SkipWithError(err.text().c_str());
    }
  }
  std::string s = "payload";
  int64_t i = 0;
  for (auto _ : state) {
    log::Printf("value {} of {} from a benchmark thread", ++i, s);
  }
}
BENCHMARK(BM_InfofToFile)->Threads(1)->Threads(8)->UseRealTime();

// "2024/01/31 15:42:10 [INFO] pid[12345] value 1234567 of payload from a benchmark thread\n"
void BM_BareWrite(benchmark::State& state) {
  static int fd = -1;
  if (state.thread_index() == 0) {
    fd = ::open((kDir + "/bare.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0640);
  }
  const std::string line =
      "2024/01/31 15:42:10 [INFO] pid[12345] value 1234567 of payload from a benchmark thread\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  }
  if (state.thread_index() == 0) {
    ::close(fd);
    std::filesystem::remove(kDir + "/bare.log");
  }
}
BENCHMARK(BM_BareWrite)->Threads(1)->Threads(8)->UseRealTime();

// Removes the files when the program ends.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(kDir, ec);
  }
} cleanup;

}  // namespace
