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

std::uint32_t KeyOf(std::uint64_t h, std::int64_t len, int level) {
  std::uint64_t x = h ^ (static_cast<std::uint64_t>(len * 8 + level) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 29;
  return static_cast<std::uint32_t>(x ^ (x >> 32));
}

std::size_t SlotOf(std::uint32_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 7) & mask;
}
}  // namespace

void Groups::AddOpen(std::int64_t pos) {
  if (opens_.empty()) opens_.reserve(kInline);
  opens_.push_back({pos, opens_.empty() ? pos : std::max(opens_.back().maxSoFar, pos)});
}

namespace {
// base^n from four tables of 256 entries: base^(b << 8k) for each byte b of
// n. A table with one entry per digest byte would grow with the statement.
struct Powers {
  std::uint64_t t[4][256];
};
const Powers& PowerTables() {
  static const Powers powers = [] {
    Powers m{};
    std::uint64_t step = Base();  // base^(1 << 8k)
    for (int k = 0; k < 4; ++k) {
      m.t[k][0] = 1;
      for (int b = 1; b < 256; ++b) m.t[k][b] = MulMod(m.t[k][b - 1], step);
      step = MulMod(m.t[k][255], step);
    }
    return m;
  }();
  return powers;
}
}  // namespace

std::uint64_t Groups::Pow(std::int64_t n) {
  const Powers& p = PowerTables();
  const auto u = static_cast<std::uint64_t>(n);
  std::uint64_t r = p.t[0][u & 0xff];
  if (u >> 8) r = MulMod(r, p.t[1][(u >> 8) & 0xff]);
  if (u >> 16) r = MulMod(r, p.t[2][(u >> 16) & 0xff]);
  if (u >> 24) r = MulMod(r, p.t[3][(u >> 24) & 0xff]);
  return r;
}

namespace {
// (b + 1) * base^e for every byte b and e = 1, 2, 3: four bytes then cost one
// dependent multiplication instead of four.
struct Terms {
  std::uint64_t pow4;
  std::uint64_t t[3][256];
};
const Terms& BlockTerms() {
  static const Terms terms = [] {
    Terms m{};
    std::uint64_t p = 1;
    for (int e = 1; e <= 3; ++e) {
      p = MulMod(p, Base());
      for (int b = 0; b < 256; ++b) m.t[e - 1][b] = MulMod(static_cast<std::uint64_t>(b) + 1, p);
    }
    m.pow4 = MulMod(p, Base());
    return m;
  }();
  return terms;
}

std::uint64_t Reduce(std::uint64_t s) {
  std::uint64_t r = (s & kMod) + (s >> 61);
  return r >= kMod ? r - kMod : r;
}
}  // namespace

void Groups::SyncTo(Slice q, std::int64_t x) {
  if (x < synced_) {  // not expected: start over from the beginning
    synced_ = 0;
    syncedPh_ = 0;
    parens_.clear();
  }
  if (x <= synced_) return;
  const std::uint64_t base = Base();
  const Terms& terms = BlockTerms();
  // The range is checked once; the loops read the bytes directly.
  const auto* p = reinterpret_cast<const unsigned char*>(q.View(synced_, x).data()) - synced_;
  std::uint64_t h = syncedPh_;
  std::int64_t k = synced_;
  while (k < x) {
    if (k + 4 <= x && p[k] != '(' && p[k + 1] != '(' && p[k + 2] != '(' && p[k + 3] != '(') {
      // Each term is below 2^61, so the sum of five stays below 2^64.
      h = Reduce(MulMod(h, terms.pow4) + terms.t[2][p[k]] + terms.t[1][p[k + 1]] +
                 terms.t[0][p[k + 2]] + p[k + 3] + 1);
      k += 4;
      continue;
    }
    const unsigned char c = p[k];
    if (c == '(') parens_.push_back({k, h});
    h = MulMod(h, base) + c + 1;
    if (h >= kMod) h -= kMod;
    ++k;
  }
  syncedPh_ = h;
  synced_ = x;
}

// The close at x. The byte at x - 1 may still change, so its windows end
// before it; their keys are computed when first compared (Key).
Groups::Close Groups::Make(Slice q, std::int64_t x) {
  SyncTo(q, x - 1);
  Close c{};
  c.pos = x;
  c.ph = syncedPh_;
  c.parens = static_cast<std::int64_t>(parens_.size());
  for (auto& p : c.prevSame) p = -1;
  return c;
}

// The key of the close's window from its 2^t-th last "(" (c.parens >= 2^t).
// The openings before a close stay recorded as long as the close does.
std::uint32_t Groups::Key(Close& c, int t) {
  if ((c.keyed >> t & 1) == 0) {
    const Paren& p = parens_[static_cast<std::size_t>(c.parens - (std::int64_t{1} << t))];
    const std::int64_t len = (c.pos - 1) - p.pos;
    c.key[t] = KeyOf(SubMod(c.ph, MulMod(p.ph, Pow(len))), len, t);
    c.keyed |= static_cast<std::uint8_t>(1 << t);
  }
  return c.key[t];
}

std::int32_t* Groups::Lookup(int level, std::uint32_t key) {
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

std::int64_t Groups::Find(int level, std::uint32_t key) const {
  const auto& slots = slots_[level];
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = SlotOf(key, mask);; s = (s + 1) & mask) {
    if (slots[s].idx == kEmpty) return -1;
    if (slots[s].key == key) return slots[s].idx;
  }
}

// Computes the window keys of the closes so far. The slot tables are filled
// later, when a walk first looks a key up (Fill).
void Groups::BuildIndex(Slice q) {
  indexed_ = true;
  synced_ = 0;
  syncedPh_ = 0;
  parens_.clear();
  for (auto& c : closes_) c = Make(q, c.pos);
  for (auto& f : filled_) f = 0;
}

// Enters the closes up to index k into the level's table, oldest first, so
// that each key leads to its newest close. A walk that never looks a key up
// (no close before the latest opening) costs no table work at all.
void Groups::Fill(int t, std::int64_t k) {
  const auto upTo = static_cast<std::size_t>(k + 1);
  if (filled_[t] >= upTo) return;
  if (slots_[t].empty() || 4 * (used_[t] + upTo - filled_[t]) > 3 * slots_[t].size()) {
    std::size_t cap = 64;
    while (cap < 2 * closes_.size()) cap *= 2;
    slots_[t].assign(cap, Slot{0, kEmpty});
    used_[t] = 0;
    filled_[t] = 0;
  }
  for (std::size_t x = filled_[t]; x < upTo; ++x) {
    Close& c = closes_[x];
    c.prevSame[t] = -1;
    if (c.parens < (std::int64_t{1} << t)) continue;
    std::int32_t* slot = Lookup(t, Key(c, t));
    c.prevSame[t] = *slot == kEmpty ? -1 : *slot;
    *slot = static_cast<std::int32_t>(x);
  }
  filled_[t] = upTo;
}

void Groups::Append(Slice q, const Close& c) {
  if (!closes_.empty() && c.pos < closes_.back().pos) {
    ascending_ = false;  // positions should ascend; if not, walk everything
    indexed_ = false;
  }
  if (closes_.empty()) closes_.reserve(kInline);
  closes_.push_back(c);
  if (!indexed_ && ascending_ && closes_.size() >= kIndexFrom) BuildIndex(q);
}

void Groups::TruncateCloses(std::size_t k) {
  while (closes_.size() > k) {
    Close& c = closes_.back();
    const std::size_t x = closes_.size() - 1;
    if (indexed_) {
      for (int t = 0; t < kLevels; ++t) {
        if (x < filled_[t] && c.parens >= (std::int64_t{1} << t)) {
          *Lookup(t, Key(c, t)) = c.prevSame[t];
        }
      }
    }
    closes_.pop_back();
  }
  for (auto& f : filled_) f = std::min(f, k);
}

std::int64_t Groups::ChainHead(int level, std::uint32_t key, std::int64_t k) {
  Fill(level, k);
  std::int64_t idx = Find(level, key);
  while (idx > k) idx = closes_[static_cast<std::size_t>(idx)].prevSame[level];
  return idx;
}

// The newest close at or below k with this window key, looked for among
// the closes from bottom on only: the few newest closes are compared in
// place, which costs less than a visit to a table.
std::int64_t Groups::RecentHead(int level, std::uint32_t key, std::int64_t k, std::int64_t bottom) {
  const std::int64_t n = std::int64_t{1} << level;
  for (std::int64_t idx = k; idx >= bottom; --idx) {
    Close& c = closes_[static_cast<std::size_t>(idx)];
    if (c.parens >= n && Key(c, level) == key) return idx;
  }
  return -1;
}

std::int64_t Groups::LargestAtMost(std::int64_t target, std::int64_t hi) const {
  if (hi < 0 || closes_[0].pos > target) return -1;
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
  const std::int64_t c = closes_[static_cast<std::size_t>(k)].pos;
  const std::int64_t o = opens_[static_cast<std::size_t>(k - d)].pos;
  if (!(c > 0 && o > c && j > c + 1 && j <= 2 * c)) return false;
  if (q.View(c, j) != q.View(2 * c - j, c)) return false;
  const Close cand = closes_[static_cast<std::size_t>(k)];  // the truncation below drops it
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
    const std::int64_t c = closes_[static_cast<std::size_t>(k)].pos;
    if (stopBelowHalf && 2 * c < j) break;
    // A close needs an opening after it (none lies beyond the latest one)
    // and a stretch behind it that fits twice and starts as the one before
    // it does; most fail these tests before any comparison of the two.
    if (c < opens_.back().maxSoFar && j > c + 1 && c > 0 && j <= 2 * c &&
        q.At(c) == q.At(2 * c - j) && opens_[static_cast<std::size_t>(k - d)].pos > c) {
      TryCut(q, j, k, d, nullptr);
    }
  }
}

void Groups::IndexedWalk(Slice q, std::int64_t& j) {
  // Removals keep the difference between the two list lengths.
  const auto d =
      static_cast<std::int64_t>(closes_.size()) - static_cast<std::int64_t>(opens_.size());
  const std::int64_t lo = std::max<std::int64_t>(0, d);
  Close current = Make(q, j);
  std::int64_t k = static_cast<std::int64_t>(closes_.size()) - 1;
  while (k >= lo && !opens_.empty()) {
    const std::int64_t c = closes_[static_cast<std::size_t>(k)].pos;
    if (2 * c < j) break;
    // A close needs an opening after it: none lies beyond the latest one.
    const std::int64_t latestOpen = opens_.back().maxSoFar;
    if (c >= latestOpen) {
      k = LargestAtMost(latestOpen - 1, k - 1);
      continue;
    }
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
      const std::int64_t idx = ChainHead(0, Key(current, 0), k);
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
    const std::uint32_t key = Key(current, t);
    const std::int64_t idx = t + 1 < kLevels ? RecentHead(t, key, k, bottom) : ChainHead(t, key, k);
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
