// One QUERY exchange through the decoders (request, Rows result, fold,
// event), and the Rows walk alone, at the default log level.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "agents/proto/divoz/init.h"
#include "agents/proto/divoz/request.h"
#include "agents/proto/divoz/response.h"

namespace divoz = rza::agents::proto::divoz;

namespace {

// Writes big-endian, high byte first: Put16(b, 0x0102) appends 0x01 then 0x02, and Put32 does the
// same over four bytes.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
// A two-byte length, then the raw bytes with no terminator.
void PutStr(std::vector<uint8_t>& b, const std::string& s) {
  Put16(b, static_cast<uint16_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// The query text behind a four-byte length, then a two-byte field and one zero byte.
std::vector<uint8_t> QueryBody(const std::string& text) {
  std::vector<uint8_t> b;
  Put32(b, static_cast<uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  Put16(b, 6);
  b.push_back(0);
  return b;
}

// Rows with a global table spec and `cols` int columns, 10 rows announced.
std::vector<uint8_t> RowsBody(int cols) {
  std::vector<uint8_t> b;
  Put32(b, 2);
  Put32(b, 1);
  Put32(b, static_cast<uint32_t>(cols));
  PutStr(b, "shop");
  PutStr(b, "users");
  for (int i = 0; i < cols; ++i) {
    PutStr(b, "column_" + std::to_string(i));
    Put16(b, 0x0009);
  }
  // The body ends after the announced count with no row contents, so a walk reads the metadata and
  // the count only.
  Put32(b, 10);
  return b;
}

// Every frame gets the same fixed timestamp, so frames differ only in their body.
divoz::divozFrame Frame(std::vector<uint8_t> body) {
  divoz::divozFrame f;
  f.ts = divoz::Time(std::chrono::seconds(1'700'000'000));
  f.body = std::move(body);
  return f;
}

void BM_QueryExchange(benchmark::State& state) {
  // Called before the timed loop, so its cost stays out of the figures.
  divoz::Init();  // as the program does at start-up
  const auto query =
      QueryBody("SELECT id, name, email FROM shop.users WHERE id = 42 AND region = 'eu' LIMIT 10");
  const auto rows = RowsBody(3);
  // One connection state kept across iterations: each exchange is folded into it.
  divoz::DivozConnectionState conn;
  for (auto _ : state) {
    // Frame takes its body by value, so copying the request and response bytes is part of each
    // timed iteration.
    auto req = Frame(query);
    auto r = divoz::procQuery(req);
    auto rsp = Frame(rows);
    // The result must be folded into the request state before getQueryEvent builds the event from
    // it.
    r.state->processResponse(divoz::procResult(rsp), conn);
    auto ev = r.state->getQueryEvent(conn);
    benchmark::DoNotOptimize(ev);
  }
}
BENCHMARK(BM_QueryExchange);

void BM_RowsWalk(benchmark::State& state) {
  divoz::Init();
  // range(0) is the column count, 3 or 100, so the two runs compare a small and a wide spec.
  const auto f = Frame(RowsBody(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(divoz::procResult(f));
  // Bytes per second counts the frame body once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.body.size()));
}
BENCHMARK(BM_RowsWalk)->Arg(3)->Arg(100);

}  // namespace
