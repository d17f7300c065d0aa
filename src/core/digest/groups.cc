#include "core/digest/groups.h"

#include <algorithm>
#include <random>

namespace rza::core::digest {

namespace {
constexpr std::uint64_t kMod = (std::uint64_t{1} << 61) - 1;
// Below this many closes the walk scans instead of keeping an index.
constexpr std::size_t kIndexFrom = 32;

std::uint64_t MulMod(std::uint64_t a, std::uint64_t b) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  std::uint64_t lo = static_cast<std::uint64_t>(p & kMod);
  std::uint64_t hi = static_cast<std::uint64_t>(p >> 61);
  std::uint64_t r = lo + hi;
  return r >= kMod ? r - kMod : r;
}

// A per-process base, so that no fixed text can be built to collide.
std::uint64_t ProcessBase() {
  static const std::uint64_t base = [] {
    std::random_device rd;
    std::uint64_t b = (std::uint64_t{rd()} << 32) ^ rd();
    return 256 + b % (kMod - 512);
  }();
  return base;
}

std::uint64_t Extend(std::uint64_t h, std::uint64_t base, const Slice& q, std::int64_t from,
                     std::int64_t to) {
  for (std::int64_t k = from; k < to; ++k) {
    h = MulMod(h, base) + q.U(k) + 1;
    if (h >= kMod) h -= kMod;
  }
  return h;
}

std::uint64_t KeyOf(std::uint64_t h, std::int64_t len) {
  std::uint64_t x = h ^ (static_cast<std::uint64_t>(len) * 0x9E3779B97F4A7C15ull);
  return x ^ (x >> 29);
}
}  // namespace

Groups::Groups() : base_(ProcessBase()) {}

void Groups::AddOpen(std::int64_t pos) {
  opens_.push_back(pos);
  openMax_.push_back(openMax_.empty() ? pos : std::max(openMax_.back(), pos));
}

Groups::Close Groups::Make(Slice q, std::int64_t x) const {
  const std::int64_t end = x - 1;  // the byte at x - 1 may still change
  std::int64_t from = 0;
  std::int64_t lp = -1;
  std::uint64_t h = 0;
  if (!closes_.empty() && ascending_ && closes_.back().pos <= x) {
    const Close& prev = closes_.back();
    from = std::max<std::int64_t>(prev.pos - 1, 0);
    lp = prev.lp;
    h = prev.h;
  }
  std::int64_t found = -1;
  for (std::int64_t k = end - 1; k >= from; --k) {
    if (q.At(k) == '(') {
      found = k;
      break;
    }
  }
  if (found >= 0) {
    lp = found;
    h = Extend(0, base_, q, lp, end);
  } else {
    h = Extend(h, base_, q, from, end);
  }
  const std::int64_t len = end - std::max<std::int64_t>(lp, 0);
  return Close{x, lp, h, KeyOf(h, len), -1};
}

void Groups::Append(Close c) {
  if (!closes_.empty() && c.pos < closes_.back().pos) ascending_ = false;
  c.prevSame = -1;
  if (index_) {
    auto [it, fresh] = index_->try_emplace(c.key, static_cast<std::int32_t>(closes_.size()));
    if (!fresh) {
      c.prevSame = it->second;
      it->second = static_cast<std::int32_t>(closes_.size());
    }
  }
  closes_.push_back(c);
  if (!index_ && ascending_ && closes_.size() >= kIndexFrom) {
    index_ = std::make_unique<std::unordered_map<std::uint64_t, std::int32_t>>();
    for (std::size_t k = 0; k < closes_.size(); ++k) {
      auto [it, fresh] = index_->try_emplace(closes_[k].key, static_cast<std::int32_t>(k));
      closes_[k].prevSame = fresh ? -1 : it->second;
      it->second = static_cast<std::int32_t>(k);
    }
  }
}

void Groups::TruncateCloses(std::size_t k) {
  while (closes_.size() > k) {
    const Close& c = closes_.back();
    if (index_) {
      if (c.prevSame >= 0) {
        (*index_)[c.key] = c.prevSame;
      } else {
        index_->erase(c.key);
      }
    }
    closes_.pop_back();
  }
}

void Groups::TruncateOpens(std::size_t k) {
  opens_.resize(k);
  openMax_.resize(k);
}

std::int64_t Groups::ChainHead(std::uint64_t key, std::int64_t k) const {
  if (!index_) {
    for (; k >= 0; --k) {
      if (closes_[static_cast<std::size_t>(k)].key == key) return k;
    }
    return -1;
  }
  auto it = index_->find(key);
  std::int64_t idx = it == index_->end() ? -1 : it->second;
  while (idx > k) idx = closes_[static_cast<std::size_t>(idx)].prevSame;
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

bool Groups::TryCut(Slice q, std::int64_t& j, std::int64_t k, std::int64_t d, Close& current) {
  const Close& cand = closes_[static_cast<std::size_t>(k)];
  const std::int64_t c = cand.pos;
  const std::int64_t o = opens_[static_cast<std::size_t>(k - d)];
  if (!(c > 0 && o > c && j > c + 1 && j <= 2 * c)) return false;
  if (q.View(c, j) != q.View(2 * c - j, c)) return false;
  current = cand;
  TruncateOpens(static_cast<std::size_t>(k - d));
  TruncateCloses(static_cast<std::size_t>(k));
  j = c;
  if (!openMax_.empty() && openMax_.back() > j) {
    stale_ = true;
    maxStale_ = std::max(maxStale_, openMax_.back());
  }
  return true;
}

void Groups::PlainWalk(Slice q, std::int64_t& j) {
  const auto d = static_cast<std::int64_t>(closes_.size()) - static_cast<std::int64_t>(opens_.size());
  Close unused{};
  for (auto k = static_cast<std::int64_t>(closes_.size()) - 1; k >= std::max<std::int64_t>(0, d);
       --k) {
    TryCut(q, j, k, d, unused);
  }
}

void Groups::Walk(Slice q, std::int64_t& j) {
  if (opens_.empty() || closes_.empty()) {
    Append(Make(q, j));
    return;
  }
  if (!ascending_) {
    PlainWalk(q, j);
    Append(Close{j, -1, 0, 0, -1});
    return;
  }
  const auto d = static_cast<std::int64_t>(closes_.size()) - static_cast<std::int64_t>(opens_.size());
  const std::int64_t lo = std::max<std::int64_t>(0, d);
  Close current = Make(q, j);
  std::int64_t k = static_cast<std::int64_t>(closes_.size()) - 1;
  while (k >= lo) {
    const std::int64_t c = closes_[static_cast<std::size_t>(k)].pos;
    if (2 * c < j) break;
    if (c > current.lp) {
      // No "(" lies in the stretch: only a stale opening can pair here.
      if (stale_ && c < maxStale_) {
        TryCut(q, j, k, d, current);
        --k;
        continue;
      }
      const std::int64_t target = stale_ ? std::max(current.lp, maxStale_ - 1) : current.lp;
      k = LargestAtMost(target, k - 1);
      continue;
    }
    const std::int64_t idx = ChainHead(current.key, k);
    if (idx < lo || 2 * closes_[static_cast<std::size_t>(idx)].pos < j) break;
    TryCut(q, j, idx, d, current);
    k = idx - 1;
  }
  Append(current);
}

}  // namespace rza::core::digest
