// Query-sample records decoded per second from the capture agent's stream:
// the 10 000-record stream that Go's encoder wrote for the tests. Go's own
// decoder reads the same stream in gobbench/ (run both with gob_run.sh).

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "agents/metricagent/sample_decoder.h"

namespace {

std::string Stream() {
  std::ifstream in(std::string(RZA_SOURCE_DIR) + "/tests/agents/metricagent/testdata/gob/many.gob",
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void BM_DecodeQuerySamples(benchmark::State& state) {
  static const std::string stream = Stream();
  int64_t records = 0;
  for (auto _ : state) {
    rza::core::gob::MemorySource src(stream);
    rza::agents::metricagent::SampleDecoder dec(src);
    for (;;) {
      auto [s, err] = dec.Next();
      if (err) break;
      benchmark::DoNotOptimize(s);
      ++records;
    }
  }
  state.SetItemsProcessed(records);
  state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
}
BENCHMARK(BM_DecodeQuerySamples)->Unit(benchmark::kMillisecond);

}  // namespace
