#pragma once
// Removal of a parenthesised group that repeats the group before it: of
// «x in ((1,2),(3,4),(5,6))» only «((?,?),(?,?))» stays.
//
// The rule compares, at every closing parenthesis, the stretch since each
// earlier recorded close with the same number of bytes before that close.
// Walking every earlier close would make many groups quadratic, so the walk
// only visits closes that can still match, with exactly the same outcome:
//  - closes are recorded in ascending position, and a match needs the
//    stretch to fit twice (2c >= j), so the walk stops below half of j;
//  - a match at the m-th newest close needs the m newest openings to lie
//    after it, so (while no opening was left beyond the digest) the stretch
//    holds at least m "(" bytes. The text from the n-th last "(" to the end
//    (n = 1, 2, 4, 8) is then the same at both ends of a match. Closes are
//    indexed by the hash of these windows, and the m-th newest close is only
//    compared when its window for the largest n <= m equals the current one;
//  - after a removal has left an opening beyond the digest (a stale one),
//    only the one-"(" window is used, and closes that only a stale opening
//    could pair with are compared one by one;
//  - a close at or behind the latest opening can pair with none, so the
//    walk passes over those closes without looking anything up (deep
//    nesting closes many groups in a row and never compares one).
// The seven newest closes are compared in place; only the largest window,
// and the smallest one once an opening went stale, have a table, filled
// when a walk first looks into it. Window keys are computed when first
// compared.
// Should positions ever not ascend, the walk falls back to visiting every
// close. Below 32 closes the plain walk is used.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <vector>

#include "core/digest/slice.h"

namespace rza::core::digest {

class Groups {
 public:
  Groups() = default;
  // An opening parenthesis (or list) recorded at digest position pos.
  void AddOpen(std::int64_t pos);
  // At the end of a loop step that left a closing parenthesis: removes a
  // repeated stretch (lowering j and cutting the lists) and records j.
  void Walk(Slice q, std::int64_t& j);

 private:
  static constexpr int kLevels = 4;  // windows from the 1st, 2nd, 4th, 8th last "("

  struct Open {
    std::int64_t pos;
    std::int64_t maxSoFar;  // the largest position among this and earlier openings
  };
  struct Close {
    std::int64_t pos;
    std::uint64_t ph;     // hash of the digest before pos - 1
    std::int64_t parens;  // "(" bytes before pos - 1
    // Window keys: 32 bits of the window's hash, valid where keyed has bit
    // t. Equal keys only select closes to compare; the comparison itself is
    // of the bytes, so keys of different windows that agree cost a
    // comparison and never a wrong removal.
    std::uint32_t key[kLevels];
    std::int32_t prevSame[kLevels];  // previous close with the same key, or -1
    std::uint8_t keyed;
  };
  // Open addressing from a key to the newest close with it (-1: none left).
  struct Slot {
    std::uint32_t key;
    std::int32_t idx;
  };
  struct Paren {
    std::int64_t pos;
    std::uint64_t ph;  // hash of the digest before pos
  };

  Close Make(Slice q, std::int64_t x);
  std::uint32_t Key(Close& c, int t);
  void SyncTo(Slice q, std::int64_t x);
  static std::uint64_t Pow(std::int64_t n);
  void Append(Slice q, const Close& c);
  void BuildIndex(Slice q);
  void Fill(int level, std::int64_t k);
  std::int32_t* Lookup(int level, std::uint32_t key);
  std::int64_t Find(int level, std::uint32_t key) const;
  void TruncateCloses(std::size_t k);
  bool TryCut(Slice q, std::int64_t& j, std::int64_t k, std::int64_t d, Close* current);
  std::int64_t ChainHead(int level, std::uint32_t key, std::int64_t k);
  std::int64_t RecentHead(int level, std::uint32_t key, std::int64_t k, std::int64_t bottom);
  std::int64_t LargestAtMost(std::int64_t target, std::int64_t hi) const;
  void PlainWalk(Slice q, std::int64_t& j, bool stopBelowHalf);
  void IndexedWalk(Slice q, std::int64_t& j);
  std::int64_t LastParen(const Close& c) const;

  // The first openings and closes live in the object itself: most
  // statements have a few groups and then allocate nothing for them.
  static constexpr std::size_t kInline = 8;
  alignas(std::max_align_t) std::byte arena_[kInline * (sizeof(Open) + sizeof(Close))];
  std::pmr::monotonic_buffer_resource arenaResource_{arena_, sizeof(arena_),
                                                     std::pmr::new_delete_resource()};
  std::pmr::vector<Open> opens_{&arenaResource_};
  std::pmr::vector<Close> closes_{&arenaResource_};
  bool ascending_ = true;
  bool stale_ = false;
  std::int64_t maxStale_ = -1;

  // Kept only once the walk indexes its closes.
  bool indexed_ = false;
  // Only the levels looked up in a table fill one: the largest level, and
  // the smallest once an opening was left beyond the digest. The first
  // filled_ closes are in the table.
  std::vector<Slot> slots_[kLevels];
  std::size_t filled_[kLevels] = {};
  std::size_t used_[kLevels] = {};
  std::vector<Paren> parens_;  // "(" bytes before synced_
  std::int64_t synced_ = 0;
  std::uint64_t syncedPh_ = 0;
};

}  // namespace rza::core::digest
