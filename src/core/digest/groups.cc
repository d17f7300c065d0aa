#include "core/digest/groups.h"

#include <algorithm>
#include <random>

namespace rza::core::digest {

namespace {
constexpr std::uint64_t kMod = (std::uint64_t{1} << 61) - 1;
constexpr std::int32_t kEmpty = INT32_MIN;
// Up to this many closes the plain walk is cheap enough and nothing is indexed.
constexpr std::size_t kIndexFrom = 32;

std::uint64_t MulMod(std::uint64_t a, std::uint64_t b) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  std::uint64_t r = static_cast<std::uint64_t>(p & kMod) + static_cast<std::uint64_t>(p >> 61);
  return r >= kMod ? r - kMod : r;
}

std::uint64_t SubMod(std::uint64_t a, std::uint64_t b) { return a >= b ? a - b : a + kMod - b; }

// A per-process base, so that no fixed text can be built to collide.
std::uint64_t Base() {
  static const std::uint64_t base = [] {
    std::random_device rd;
    std::uint64_t b = (std::uint64_t{rd()} << 32) ^ rd();
    return 256 + b % (kMod - 512);
  }();
  return base;
}

std::uint64_t KeyOf(std::uint64_t h, std::int64_t len, int level) {
  std::uint64_t x = h ^ (static_cast<std::uint64_t>(len * 8 + level) * 0x9E3779B97F4A7C15ull);
  return x ^ (x >> 29);
}

std::size_t SlotOf(std::uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 7) & mask;
}
}  // namespace

void Groups::AddOpen(std::int64_t pos) {
  if (opens_.empty()) opens_.reserve(8);
  opens_.push_back({pos, opens_.empty() ? pos : std::max(opens_.back().maxSoFar, pos)});
}

std::uint64_t Groups::Pow(std::int64_t n) {
  if (pow_.empty()) pow_.push_back(1);
  while (static_cast<std::int64_t>(pow_.size()) <= n) pow_.push_back(MulMod(pow_.back(), Base()));
  return pow_[static_cast<std::size_t>(n)];
}

void Groups::SyncTo(Slice q, std::int64_t x) {
  if (x < synced_) {  // not expected: start over from the beginning
    synced_ = 0;
    syncedPh_ = 0;
    parens_.clear();
  }
  const std::uint64_t base = Base();
  for (std::int64_t k = synced_; k < x; ++k) {
    const unsigned char c = q.U(k);
    if (c == '(') parens_.push_back({k, syncedPh_});
    syncedPh_ = MulMod(syncedPh_, base) + c + 1;
    if (syncedPh_ >= kMod) syncedPh_ -= kMod;
  }
  synced_ = x;
}

// The close at x with its window keys; the byte at x - 1 may still change,
// so windows end before it.
Groups::Close Groups::Make(Slice q, std::int64_t x) {
  SyncTo(q, x - 1);
  Close c{};
  c.pos = x;
  c.ph = syncedPh_;
  c.parens = static_cast<std::int64_t>(parens_.size());
  for (int t = 0; t < kLevels; ++t) {
    c.prevSame[t] = -1;
    const std::int64_t n = std::int64_t{1} << t;
    if (c.parens < n) continue;
    const Paren& p = parens_[static_cast<std::size_t>(c.parens - n)];
    const std::int64_t len = (x - 1) - p.pos;
    c.key[t] = KeyOf(SubMod(syncedPh_, MulMod(p.ph, Pow(len))), len, t);
  }
  return c;
}

std::int32_t* Groups::Lookup(int level, std::uint64_t key) {
  auto& slots = slots_[level];
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = SlotOf(key, mask);; s = (s + 1) & mask) {
    if (slots[s].idx == kEmpty) {
      slots[s].key = key;
      ++used_[level];
      return &slots[s].idx;
    }
    if (slots[s].key == key) return &slots[s].idx;
  }
}

std::int64_t Groups::Find(int level, std::uint64_t key) const {
  const auto& slots = slots_[level];
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = SlotOf(key, mask);; s = (s + 1) & mask) {
    if (slots[s].idx == kEmpty) return -1;
    if (slots[s].key == key) return slots[s].idx;
  }
}

// Computes the window keys of the closes so far (the first time) and fills
// the slot tables from them.
void Groups::BuildIndex(Slice q) {
  if (!indexed_) {
    indexed_ = true;
    synced_ = 0;
    syncedPh_ = 0;
    parens_.clear();
    for (auto& c : closes_) c = Make(q, c.pos);
  }
  std::size_t cap = 64;
  while (cap < 2 * closes_.size()) cap *= 2;
  for (int t = 0; t < kLevels; ++t) {
    slots_[t].assign(cap, Slot{0, kEmpty});
    used_[t] = 0;
  }
  for (std::size_t k = 0; k < closes_.size(); ++k) {
    Close& c = closes_[k];
    for (int t = 0; t < kLevels; ++t) {
      c.prevSame[t] = -1;
      if (c.parens < (std::int64_t{1} << t)) continue;
      std::int32_t* slot = Lookup(t, c.key[t]);
      c.prevSame[t] = *slot == kEmpty ? -1 : *slot;
      *slot = static_cast<std::int32_t>(k);
    }
  }
}

void Groups::Append(Slice q, Close c) {
  if (!closes_.empty() && c.pos < closes_.back().pos) {
    ascending_ = false;  // positions should ascend; if not, walk everything
    indexed_ = false;
  }
  if (closes_.empty()) closes_.reserve(8);
  if (!indexed_) {
    closes_.push_back(c);
    if (ascending_ && closes_.size() >= kIndexFrom) BuildIndex(q);
    return;
  }
  for (int t = 0; t < kLevels; ++t) {
    if (4 * (used_[t] + 1) > 3 * slots_[t].size()) {
      closes_.push_back(c);
      return BuildIndex(q);
    }
  }
  for (int t = 0; t < kLevels; ++t) {
    c.prevSame[t] = -1;
    if (c.parens < (std::int64_t{1} << t)) continue;
    std::int32_t* slot = Lookup(t, c.key[t]);
    c.prevSame[t] = *slot == kEmpty ? -1 : *slot;
    *slot = static_cast<std::int32_t>(closes_.size());
  }
  closes_.push_back(c);
}

void Groups::TruncateCloses(std::size_t k) {
  while (closes_.size() > k) {
    const Close& c = closes_.back();
    if (indexed_) {
      for (int t = 0; t < kLevels; ++t) {
        if (c.parens >= (std::int64_t{1} << t)) *Lookup(t, c.key[t]) = c.prevSame[t];
      }
    }
    closes_.pop_back();
  }
}

std::int64_t Groups::ChainHead(int level, std::uint64_t key, std::int64_t k) const {
  std::int64_t idx = Find(level, key);
  while (idx > k) idx = closes_[static_cast<std::size_t>(idx)].prevSame[level];
  return idx;
}

std::int64_t Groups::LargestAtMost(std::int64_t target, std::int64_t hi) const {
  std::int64_t lo = 0, res = -1;
  while (lo <= hi) {
    std::int64_t mid = lo + (hi - lo) / 2;
    if (closes_[static_cast<std::size_t>(mid)].pos <= target) {
      res = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return res;
}

std::int64_t Groups::LastParen(const Close& c) const {
  return c.parens > 0 ? parens_[static_cast<std::size_t>(c.parens - 1)].pos : -1;
}

bool Groups::TryCut(Slice q, std::int64_t& j, std::int64_t k, std::int64_t d, Close* current) {
  const Close cand = closes_[static_cast<std::size_t>(k)];
  const std::int64_t c = cand.pos;
  const std::int64_t o = opens_[static_cast<std::size_t>(k - d)].pos;
  if (!(c > 0 && o > c && j > c + 1 && j <= 2 * c)) return false;
  if (q.View(c, j) != q.View(2 * c - j, c)) return false;
  opens_.resize(static_cast<std::size_t>(k - d));
  TruncateCloses(static_cast<std::size_t>(k));
  j = c;
  if (indexed_) {  // the removed close's state is the state at the new end
    synced_ = c - 1;
    syncedPh_ = cand.ph;
    parens_.resize(static_cast<std::size_t>(cand.parens));
  }
  if (current != nullptr) *current = cand;
  if (!opens_.empty() && opens_.back().maxSoFar > j) {
    stale_ = true;
    maxStale_ = std::max(maxStale_, opens_.back().maxSoFar);
  }
  return true;
}

// The walk as the rule states it, newest close first; while positions
// ascend it stops below half of j, where no stretch can fit twice.
void Groups::PlainWalk(Slice q, std::int64_t& j, bool stopBelowHalf) {
  const auto d =
      static_cast<std::int64_t>(closes_.size()) - static_cast<std::int64_t>(opens_.size());
  for (auto k = static_cast<std::int64_t>(closes_.size()) - 1; k >= std::max<std::int64_t>(0, d);
       --k) {
    if (stopBelowHalf && 2 * closes_[static_cast<std::size_t>(k)].pos < j) break;
    TryCut(q, j, k, d, nullptr);
  }
}

void Groups::IndexedWalk(Slice q, std::int64_t& j) {
  // Removals keep the difference between the two list lengths.
  const auto d =
      static_cast<std::int64_t>(closes_.size()) - static_cast<std::int64_t>(opens_.size());
  const std::int64_t lo = std::max<std::int64_t>(0, d);
  Close current = Make(q, j);
  std::int64_t k = static_cast<std::int64_t>(closes_.size()) - 1;
  while (k >= lo) {
    const std::int64_t c = closes_[static_cast<std::size_t>(k)].pos;
    if (2 * c < j) break;
    if (stale_) {
      const std::int64_t barrier = LastParen(current);
      if (c > barrier) {
        // No "(" lies in the stretch: only a stale opening can pair here.
        if (c < maxStale_) {
          TryCut(q, j, k, d, &current);
          --k;
        } else {
          k = LargestAtMost(std::max(barrier, maxStale_ - 1), k - 1);
        }
        continue;
      }
      const std::int64_t idx = ChainHead(0, current.key[0], k);
      if (idx < lo || 2 * closes_[static_cast<std::size_t>(idx)].pos < j) break;
      TryCut(q, j, idx, d, &current);
      k = idx - 1;
      continue;
    }
    // The m-th newest close is compared by its window from the n-th last
    // "(", n the largest level size not above m.
    const auto nc = static_cast<std::int64_t>(closes_.size());
    const std::int64_t m = nc - k;
    int t = 0;
    while (t + 1 < kLevels && (std::int64_t{1} << (t + 1)) <= m) ++t;
    const std::int64_t n = std::int64_t{1} << t;
    const std::int64_t bottom = std::max(lo, t + 1 < kLevels ? nc - 2 * n + 1 : lo);
    if (current.parens < n) {
      k = bottom - 1;
      continue;
    }
    const std::int64_t idx = ChainHead(t, current.key[t], k);
    if (idx < bottom) {
      k = bottom - 1;
      continue;
    }
    if (2 * closes_[static_cast<std::size_t>(idx)].pos < j) break;
    TryCut(q, j, idx, d, &current);
    k = idx - 1;
  }
  Append(q, current);
}

void Groups::Walk(Slice q, std::int64_t& j) {
  if (!opens_.empty() && !closes_.empty() && indexed_) return IndexedWalk(q, j);
  if (!opens_.empty() && !closes_.empty()) PlainWalk(q, j, ascending_);
  if (indexed_) return Append(q, Make(q, j));
  Close c{};
  c.pos = j;
  Append(q, c);
}

}  // namespace rza::core::digest
