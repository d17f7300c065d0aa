// The indexed duplicate-group walk against the walk as the rule states it
// (every earlier close, newest first), on random digests with repeats,
// nesting, unbalanced parentheses and rewritten trailing blanks.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/digest/groups.h"

namespace rza::core::digest {
namespace {

// The walk as the rule states it: when a group closes at j, every earlier close c, newest first,
// whose paired opening lies after c is tried, and if the j - c bytes before j equal the j - c
// bytes before c, the repeat is cut off, j becomes c, and the opens and closes after it are
// dropped. Closes pair with opens by aligning the newest of each, offset by d.
struct Reference {
  std::vector<std::int64_t> opens, closes;

  void Walk(const std::string& s, std::int64_t& j) {
    if (!opens.empty() && !closes.empty()) {
      const auto d =
          static_cast<std::int64_t>(closes.size()) - static_cast<std::int64_t>(opens.size());
      // k stops at max(0, d) so opens[k - d] stays in range whichever list is longer.
      for (auto k = static_cast<std::int64_t>(closes.size()) - 1; k >= std::max<std::int64_t>(0, d);
           --k) {
        const std::int64_t c = closes[static_cast<std::size_t>(k)];
        const std::int64_t o = opens[static_cast<std::size_t>(k - d)];
        // j <= 2 * c keeps the start 2c - j at or above 0, and j > c + 1 asks for at least two
        // bytes after c before a repeat counts.
        if (c > 0 && o > c && j > c + 1 && j <= 2 * c &&
            s.compare(static_cast<std::size_t>(c), static_cast<std::size_t>(j - c), s,
                      static_cast<std::size_t>(2 * c - j), static_cast<std::size_t>(j - c)) == 0) {
          opens.resize(static_cast<std::size_t>(k - d));
          closes.resize(static_cast<std::size_t>(k));
          j = c;
        }
      }
    }
    // The close is recorded at the possibly lowered j, so later repeats are compared against the
    // collapsed text.
    closes.push_back(j);
  }
};

// Feeds one random event stream to Groups over fast_ and to Reference over slow_; both strings
// always get the same bytes, so after each close the two walks must agree on j.
class Sequence {
 public:
  Sequence(std::mt19937& rng, int alphabet) : rng_(rng), alphabet_(alphabet) {}

  void Run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      const int action = Pick(12);
      if (action < 10) {
        Event(action);
      } else if (action == 10 && !log_.empty()) {
        // Replaying recent events repeats groups, and with unbalanced ones
        // leaves openings behind the digest after a removal.
        const int n = 1 + Pick(12);
        // The tail is copied out because Apply appends to log_, which could reallocate under
        // iterators into it.
        std::vector<std::pair<int, int>> tail(
            log_.end() - std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(log_.size())),
            log_.end());
        const int times = 1 + Pick(3);
        for (int t = 0; t < times; ++t) {
          for (auto [kind, arg] : tail) Apply(kind, arg);
        }
      } else if (!fast_.empty() && fast_.back() == ' ') {
        // A blank at the end may still turn into "." or ")" later.
        fast_.back() = '.';
        // Only the text changes and neither walk is told, so both must read the rewritten byte at
        // their next comparison.
        slow_.back() = '.';
      }
    }
    EXPECT_EQ(fast_, slow_);
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  // Actions 0-3 append one of the first alphabet_ tokens, 4-6 an opening, 7-9 a close with one of
  // three endings; alphabet_ is at most 8, the size of kTokens.
  void Event(int action) {
    if (action < 4) return Apply(0, Pick(alphabet_));
    if (action < 7) return Apply(1, 0);
    Apply(2, Pick(3));
  }

  void Apply(int kind, int arg) {
    static const char* const kTokens[] = {"?", ",", "a", " ", "b", "x.y", "f", "?,?"};
    static const char* const kEnds[] = {")", "),", ") "};
    log_.emplace_back(kind, arg);
    if (kind == 0) {
      fast_ += kTokens[arg];
      slow_ += kTokens[arg];
    } else if (kind == 1) {
      fast_ += '(';
      slow_ += '(';
      groups_.AddOpen(static_cast<std::int64_t>(fast_.size()));
      ref_.opens.push_back(static_cast<std::int64_t>(slow_.size()));
    } else {
      fast_ += kEnds[arg];
      slow_ += kEnds[arg];
      auto j1 = static_cast<std::int64_t>(fast_.size());
      auto j2 = j1;
      groups_.Walk(Slice(fast_.data(), j1), j1);
      ref_.Walk(slow_, j2);
      // ASSERT_EQ only returns from Apply; the loop in Run checks HasFailure to stop the sequence.
      ASSERT_EQ(j1, j2) << "digest " << slow_;
      fast_.resize(static_cast<std::size_t>(j1));
      slow_.resize(static_cast<std::size_t>(j2));
    }
  }

  std::mt19937& rng_;
  int alphabet_;
  std::string fast_, slow_;
  Groups groups_;
  Reference ref_;
  std::vector<std::pair<int, int>> log_;
};

// Seed 7 gives the same stream on every run: 3000 short sequences of 60 to 259 steps and 20 of
// 4000 steps, over alphabets of 2 to 8 tokens.
TEST(Groups, SameOutcomeAsTheFullWalk) {
  std::mt19937 rng(7);
  for (int seq = 0; seq < 3000; ++seq) Sequence(rng, 2 + seq % 7).Run(60 + seq % 200);
  for (int seq = 0; seq < 20; ++seq) Sequence(rng, 3 + seq % 6).Run(4000);
}

TEST(Groups, RepeatsCollapseToOneRepetition) {
  std::string d = "x in (";
  Groups g;
  g.AddOpen(static_cast<std::int64_t>(d.size()));
  for (int k = 0; k < 3; ++k) {
    d += k == 0 ? "(" : ",(";
    g.AddOpen(static_cast<std::int64_t>(d.size()));
    d += "?,?)";
    auto j = static_cast<std::int64_t>(d.size());
    // Trace: the second group ",(?,?)" is compared with "((?,?)" before it and kept at j = 17; the
    // third ",(?,?)" equals the second, so j falls back from 23 to 17 and two groups remain.
    g.Walk(Slice(d.data(), j), j);
    d.resize(static_cast<std::size_t>(j));
  }
  EXPECT_EQ(d, "x in ((?,?),(?,?)");
}

}  // namespace
}  // namespace rza::core::digest
