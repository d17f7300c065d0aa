// The cost of one query-sample upload body: a full batch (the queue holds up
// to 256) turned into JSON and compressed, as MakeRequest does once a second.

#include <benchmark/benchmark.h>

#include "api-client/gzip.h"
#include "api-client/records.h"

namespace api = rza::api_client;

namespace {

// n samples whose fields vary with i, so the JSON is not one record repeated: databases cycle
// through 7 names, origins through 250 addresses and tables through 13.
api::QuerySampleBatch Batch(int n) {
  std::vector<std::shared_ptr<api::QuerySample>> v;
  for (int i = 0; i < n; ++i) {
    auto s = std::make_shared<api::QuerySample>();
    // A fixed 64-bit multiplier times i+1, wrapping in unsigned arithmetic, gives each sample a
    // different Query value.
    s->Query = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(i + 1);
    s->Database = "keyspace_" + std::to_string(i % 7);
    s->User = "app";
    s->Origin = "10.1.2." + std::to_string(i % 250) + ":9042";
    s->Host = 42;
    s->Ts = 1700000000 + static_cast<uint32_t>(i);
    // Grows by a quarter per sample: i = 3 gives 0.75.
    s->Latency = 0.25 * i;
    s->Text = "SELECT id, name, value FROM table_" + std::to_string(i % 13) +
              " WHERE id = ? AND bucket IN (?, ?, ?) /* app:checkout */";
    v.push_back(std::move(s));
  }
  return v;
}

// The records alone, without writing the text.
void BM_SamplesToJsonValue(benchmark::State& state) {
  api::QuerySampleBatch batch = Batch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    api::Json j = api::ToJson(batch);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_SamplesToJsonValue)->Arg(1)->Arg(256);

void BM_SamplesToJson(benchmark::State& state) {
  api::QuerySampleBatch batch = Batch(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  // Dump and ToJson both run inside the loop, so this figure includes building the value measured
  // by BM_SamplesToJsonValue.
  for (auto _ : state) {
    std::string text = api::Dump(api::ToJson(batch));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The size of the last iteration's text; every iteration encodes the same batch.
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SamplesToJson)->Arg(1)->Arg(256);

void BM_SamplesBody(benchmark::State& state) {
  api::QuerySampleBatch batch = Batch(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    // The whole path in one expression: records to JSON value, to text, to gzip.
    auto [zipped, err] = api::Gzip(api::Dump(api::ToJson(batch)), -1);
    bytes = zipped.size();
    benchmark::DoNotOptimize(zipped);
  }
  state.counters["gzip_bytes"] = static_cast<double>(bytes);
}
// A single sample against a full batch of 256.
BENCHMARK(BM_SamplesBody)->Arg(1)->Arg(256);

}  // namespace
