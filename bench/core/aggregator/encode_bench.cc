// Encoding throughput of the two aggregator wire formats, in observations
// per second (items_per_second), over a sample shaped like the metric
// poller's: a few dozen points of mixed magnitudes.

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "core/aggregator/encode.h"

namespace {

namespace agg = rza::core::aggregator;
using rza::core::telemetry::Observation;

// 28 observations with value values[i % 7] * (i + 1) and a type char picked by i % 4: for i = 9
// that is 12.5 * 10 = 125 with type 'g'.
std::vector<Observation> PollerLike() {
  std::vector<Observation> out;
  const double values[] = {0, 1, 12.5, 1000000, 0.000001, 987654321.125, 3.141592653589793};
  const char types[] = {'d', 'g', 'c', 't'};
  for (int i = 0; i < 28; ++i) {
    out.push_back(Observation{4711, "divoz.status.metric_number_" + std::to_string(i),
                              values[i % 7] * (i + 1), static_cast<uint8_t>(types[i % 4]),
                              rza::core::ts::Ts(1700000000), 0});
  }
  return out;
}

void BM_EncodeText(benchmark::State& state) {
  auto obs = PollerLike();
  std::string buf;
  // Reserved once, outside the loop, so the loop times encoding and not buffer growth.
  buf.reserve(1016);
  for (auto _ : state) {
    for (const auto& o : obs) {
      // Cleared before each observation: the text format is encoded one observation at a time into
      // a reused buffer.
      buf.clear();
      agg::EncodeObservation(buf, o);
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(obs.size()));
}
BENCHMARK(BM_EncodeText);

void BM_EncodeBinary(benchmark::State& state) {
  auto obs = PollerLike();
  const auto capacity = static_cast<size_t>(state.range(0));
  std::string buf;
  buf.reserve(capacity);
  for (auto _ : state) {
    std::span<const Observation> rest(obs);
    // Each call takes as many observations as fit in capacity and reports the count; rest advances
    // by that count until all 28 are encoded, so a smaller limit gives more batches.
    while (!rest.empty()) {
      agg::BinBatch b = agg::EncodeObservationsBinbuf(rest, buf, capacity);
      benchmark::DoNotOptimize(b.bytes.data());
      rest = rest.subspan(b.count);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(obs.size()));
}
// The two batch limits, datagram and stream.
BENCHMARK(BM_EncodeBinary)->Arg(agg::kDatagramBatchLimit)->Arg(agg::kStreamBatchLimit);

}  // namespace
