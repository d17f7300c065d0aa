// Digester speed on real and generated corpora, side by side with
// libpg_query's normalize where it is installed (PostgreSQL corpus only:
// its parser rejects the other dialects). The digest destroys its input, so
// each call first copies the statement into a reused buffer; the copy is
// part of the measured time. Allocations per statement are counted.
//
//   bench_core_digest [--dump-corpora=DIR] [benchmark flags]
// --dump-corpora writes each corpus as NUL-separated statements for the
// pt-fingerprint side (pt_fingerprint_bench.pl) and exits.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/digest/digest.h"
#include "corpora.h"

#ifdef RZA_HAVE_PG_QUERY
#include <pg_query.h>
#endif

#include "alloc_count.h"

namespace rza::bench::digest {
namespace {

namespace d = core::digest;

struct FlagSet {
  const char* name;
  std::uint32_t flags;
};
constexpr FlagSet kFlagSets[] = {
    {"0x800", 0x800},
    {"0x1", 0x1},
    {"0x2", 0x2},
    {"0x4", 0x4},
    {"0x150", 0x150},
    {"all-strip", 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x1000 | 0x2000 | 0x4000 | 0x8000},
};

void Finish(benchmark::State& state, const Corpus& c, std::uint64_t allocs) {
  const auto rounds = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(rounds * static_cast<std::int64_t>(c.Bytes()));
  state.SetItemsProcessed(rounds * static_cast<std::int64_t>(c.statements.size()));
  state.counters["allocs/stmt"] =
      static_cast<double>(allocs) /
      static_cast<double>(rounds * static_cast<std::int64_t>(c.statements.size()));
}

// Runs `one` on every statement of the corpus per round and counts the
// allocations from the second round on, when reused buffers have grown to
// their size.
template <typename F>
void RunCorpus(benchmark::State& state, const Corpus& c, F one) {
  std::uint64_t before = 0;
  bool first = true;
  for (auto _ : state) {
    for (const auto& s : c.statements) one(s);
    if (first) {
      before = AllocCount();
      first = false;
    }
  }
  const std::uint64_t allocs = AllocCount() - before;
  Finish(state, c,
         state.iterations() > 1 ? allocs * state.iterations() / (state.iterations() - 1) : allocs);
}

void RunDigest(benchmark::State& state, const Corpus* c, std::uint32_t flags, std::int64_t limit) {
  d::SetMaxDigestLen(limit);
  std::string buf;
  RunCorpus(state, *c, [&](const std::string& s) {
    buf.assign(s);
    auto r = d::Digest(buf, flags);
    benchmark::DoNotOptimize(r.digest.data());
  });
}

// The query-sample relay's call: the comment text alone, the input left
// unchanged (so no copy is measured here).
void RunExtractComments(benchmark::State& state, const Corpus* c) {
  d::SetMaxDigestLen(-1);
  RunCorpus(state, *c, [](const std::string& s) {
    auto r = d::ExtractComments(s);
    benchmark::DoNotOptimize(r);
  });
}

#ifdef RZA_HAVE_PG_QUERY
void RunPgNormalize(benchmark::State& state, const Corpus* c) {
  std::string buf;
  for (auto _ : state) {
    for (const auto& s : c->statements) {
      buf.assign(s);
      PgQueryNormalizeResult r = pg_query_normalize(buf.c_str());
      benchmark::DoNotOptimize(r.normalized_query);
      pg_query_free_normalize_result(r);
    }
  }
  Finish(state, *c, 0);
}
#endif

// A corpus of a family generated at several sizes ("flat-16k", "comment-4mb").
bool SizeFamily(const std::string& name) {
  const auto dash = name.rfind('-');
  if (dash == std::string::npos || dash + 1 >= name.size()) return false;
  std::size_t k = dash + 1;
  while (k < name.size() && name[k] >= '0' && name[k] <= '9') ++k;
  const std::string unit = name.substr(k);
  return k > dash + 1 && (unit == "k" || unit == "mb");
}
constexpr int kSizeRepetitions = 5;

std::string SharedDir() {
  if (const char* env = std::getenv("RZA_SHARED_DIR")) return env;
  for (auto dir = std::filesystem::current_path(); dir.has_relative_path();
       dir = dir.parent_path()) {
    if (std::filesystem::is_directory(dir / "shared/corpora")) return (dir / "shared").string();
  }
  return "shared";
}

int Dump(const std::vector<Corpus>& corpora, const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& c : corpora) {
    std::ofstream out(std::filesystem::path(dir) / (c.name + ".stmts"), std::ios::binary);
    for (const auto& s : c.statements) {
      out << s;
      out.put('\0');
    }
  }
  return 0;
}

}  // namespace
}  // namespace rza::bench::digest

int main(int argc, char** argv) {
  using namespace rza::bench::digest;
  static std::vector<Corpus> corpora = LoadCorpora(SharedDir());
  for (auto& c : StressCorpora()) corpora.push_back(std::move(c));
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a.rfind("--dump-corpora=", 0) == 0) return Dump(corpora, a.substr(15));
  }
  for (const auto& c : corpora) {
    std::printf("corpus %s: %zu statements, %zu bytes\n", c.name.c_str(), c.statements.size(),
                c.Bytes());
    for (const auto& f : kFlagSets) {
      for (std::int64_t limit : {std::int64_t{2048}, std::int64_t{-1}}) {
        std::string name =
            "digest/" + c.name + "/" + f.name + "/" + (limit < 0 ? "unlimited" : "2048");
        auto* b = benchmark::RegisterBenchmark(name.c_str(), RunDigest, &c, f.flags, limit)
                      ->Unit(benchmark::kMillisecond);
        // The figures compared across sizes: a single short run of one large
        // statement swings with the machine's load and caches, so these
        // repeat and ratios.pl compares the best of the repetitions.
        if (SizeFamily(c.name) && limit < 0 && f.flags == 0x1) b->Repetitions(kSizeRepetitions);
      }
    }
    benchmark::RegisterBenchmark(("comments/" + c.name).c_str(), RunExtractComments, &c)
        ->Unit(benchmark::kMillisecond);
#ifdef RZA_HAVE_PG_QUERY
    if (c.postgres) {
      benchmark::RegisterBenchmark(("pg_query_normalize/" + c.name).c_str(), RunPgNormalize, &c)
          ->Unit(benchmark::kMillisecond);
    }
#endif
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
