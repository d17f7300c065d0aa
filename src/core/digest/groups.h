#pragma once
// Removal of a parenthesised group that repeats the group before it: of
// «x in ((1,2),(3,4),(5,6))» only «((?,?),(?,?))» stays.
//
// The rule compares, at every closing parenthesis, the stretch since each
// earlier recorded close with the same number of bytes before that close.
// Walking every earlier close would make many distinct groups quadratic, so
// the walk only visits closes that can still match, with exactly the same
// outcome:
//  - closes are recorded in ascending position, and a match needs the
//    stretch to fit twice (2c >= j), so the walk stops below half of j;
//  - a match needs an opening parenthesis recorded after the close, whose
//    "(" then lies inside the repeated stretch; so the bytes from the last
//    "(" up to the end (the window) are the same at both ends of a match.
//    Closes are indexed by the hash of their window, and only closes with
//    the current window's hash are compared;
//  - an opening position left beyond the digest by an earlier removal (a
//    stale one) can pair without a "(" in the stretch; closes that only such
//    an opening could pair with are compared one by one.
// Should positions ever not ascend, the walk falls back to visiting every
// close.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/digest/slice.h"

namespace rza::core::digest {

class Groups {
 public:
  Groups();
  // An opening parenthesis (or list) recorded at digest position pos.
  void AddOpen(std::int64_t pos);
  // At the end of a loop step that left a closing parenthesis: removes a
  // repeated stretch (lowering j and cutting the lists) and records j.
  void Walk(Slice q, std::int64_t& j);

 private:
  struct Close {
    std::int64_t pos;
    std::int64_t lp;  // the last "(" before pos - 1, or -1
    std::uint64_t h;  // hash of the window [lp, pos - 1)
    std::uint64_t key;
    std::int32_t prevSame;  // previous close with the same key, or -1
  };

  Close Make(Slice q, std::int64_t x) const;
  void Append(Close c);
  void TruncateCloses(std::size_t k);
  void TruncateOpens(std::size_t k);
  bool TryCut(Slice q, std::int64_t& j, std::int64_t k, std::int64_t d, Close& current);
  std::int64_t ChainHead(std::uint64_t key, std::int64_t k) const;
  std::int64_t LargestAtMost(std::int64_t target, std::int64_t hi) const;
  void PlainWalk(Slice q, std::int64_t& j);

  std::vector<std::int64_t> opens_;
  std::vector<std::int64_t> openMax_;  // running maximum of opens_
  std::vector<Close> closes_;
  std::unique_ptr<std::unordered_map<std::uint64_t, std::int32_t>> index_;
  bool ascending_ = true;
  bool stale_ = false;
  std::int64_t maxStale_ = -1;
  std::uint64_t base_;
};

}  // namespace rza::core::digest
