// A seeded mutation loop over the fuzz corpus, run in the normal sanitizer
// build: random flags, limits and settings over mutated texts, each digested
// in a buffer of exactly its size.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/digest/digest.h"
#include "digest_case.h"
#include "fuzz/core/digest/digest_input.h"

namespace rza::core::digest::testing {
namespace {

// Reads each entry of the fuzz corpus directory, without recursing, as raw bytes; the loop below
// picks among them and later adds its own mutants.
std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  auto dir = std::filesystem::path(RZA_SOURCE_DIR) / "fuzz/core/digest/corpus";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Fragments that open or close literals, comments and groups, or spell keywords the table
// exercises, so random insertion lands on edge cases far more often than random bytes would.
const char* const kTokens[] = {"(",
                               ")",
                               "'",
                               "\"",
                               "`",
                               "/*",
                               "*/",
                               "/*!",
                               "--",
                               "-- ",
                               "//",
                               "#",
                               "\n",
                               "$$",
                               "$1",
                               "$a$",
                               "\\",
                               "[",
                               "]",
                               "array[",
                               "select",
                               "(select ",
                               "in (",
                               "values (",
                               "field(",
                               "insert",
                               "update",
                               "set",
                               "from",
                               "join",
                               "where",
                               "order",
                               "limit",
                               "explain",
                               "null",
                               "= null",
                               "true",
                               "false",
                               "0x1f",
                               "1e5",
                               "-",
                               ".",
                               ",",
                               " ",
                               "?",
                               "_utf8 '",
                               "N'",
                               "x'",
                               "start_replication",
                               "f47ac10b-58cc-4372-a567-0e02b2c3d479",
                               "union",
                               "=",
                               "!=",
                               ":=",
                               "\xc3\xa9",
                               "app=x "};

std::string Mutate(std::string s, std::mt19937& rng) {
  // uniform_int_distribution is inclusive, so pick(n) returns 0 to n: pick(4) gives 1 to 5 rounds
  // and pick(5) can reach the default branch.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  int rounds = 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    switch (pick(5)) {
      case 0:  // header: flags, limit, options
        // Only runs when all four header bytes exist, and pick(3) chooses one of them.
        if (s.size() >= 4) s[pick(3)] = static_cast<char>(pick(255));
        break;
      case 1:
        if (!s.empty()) s[pick(s.size() - 1)] = static_cast<char>(pick(255));
        break;
      case 2:
        s.insert(pick(s.size()), kTokens[pick(std::size(kTokens) - 1)]);
        break;
      case 3:
        // Erasing and duplicating start at offset 4 or later, so these two cases leave the header
        // alone; at runs from 4 to size - 1.
        if (s.size() > 4) {
          std::size_t at = 4 + pick(s.size() - 5);
          s.erase(at, pick(std::min<std::size_t>(16, s.size() - at)));
        }
        break;
      case 4:
        if (s.size() > 4) {
          std::size_t at = 4 + pick(s.size() - 5);
          // substr clamps a length past the end, and up to six inserted copies build long repeated
          // runs.
          std::string piece = s.substr(at, pick(24));
          int times = 1 + static_cast<int>(pick(6));
          for (int t = 0; t < times; ++t) s.insert(at, piece);
        }
        break;
      default:
        // Cuts the text at any point, down to empty.
        s.resize(pick(s.size()));
        break;
    }
  }
  // Duplication can grow inputs across rounds and through the pool; the cap bounds each run.
  if (s.size() > 8192) s.resize(8192);
  return s;
}

TEST(DigestMutation, NeverWritesOutsideItsRegionAndAlwaysReturns) {
  // The fuzz inputs carry settings, so the guard restores those in force before the test.
  SettingsGuard guard;
  std::vector<std::string> pool = Seeds();
  // An empty pool would make the modulo below divide by zero.
  ASSERT_FALSE(pool.empty());
  // A fixed seed makes every run mutate the same inputs, so a failure repeats on the next run.
  std::mt19937 rng(20260814);
  for (int iter = 0; iter < 30000; ++iter) {
    std::string input = Mutate(pool[rng() % pool.size()], rng);
    fuzzing::RunOne(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    // Every 16th mutant joins the pool, up to 4000 entries, so later iterations mutate already
    // mutated texts; input is moved only after RunOne has used it.
    if (iter % 16 == 0 && pool.size() < 4000) pool.push_back(std::move(input));
  }
}

}  // namespace
}  // namespace rza::core::digest::testing
