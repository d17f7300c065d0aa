#include "agents/prof/heap.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "core/fault/fault.h"

namespace rza::agents::prof::heap {

namespace detail {
std::atomic<int64_t> g_rate{0};
std::atomic<int64_t> g_live{0};
std::atomic<uint32_t> g_hash_count[kHashBuckets];
bool g_hook_linked = false;
}  // namespace detail

namespace {
using Stack = std::vector<uintptr_t>;

struct Counts {
  int64_t allocs = 0, alloc_bytes = 0, frees = 0, free_bytes = 0;
};
struct Live {
  Counts* counts;
  size_t size;
};

// The tables allocate through operator new themselves: the hook does not
// sample allocations made while this thread is inside it.
struct Tables {
  std::mutex mu;
  std::map<Stack, Counts> buckets;  // nodes never move: Live keeps pointers to them
  std::unordered_map<const void*, Live> live;
};
Tables& T() {
  static auto* t = new Tables();  // used by frees until the very end of the process
  return *t;
}

// Allocations made by the tables themselves, or while a snapshot is taken,
// are not sampled: the hook would come back into the table lock.
thread_local bool t_inside = false;

// A per-thread xorshift generator: no allocation, no initialisation order.
thread_local uint64_t t_rng = 0;
double Uniform() {
  if (t_rng == 0) {
    t_rng = reinterpret_cast<uintptr_t>(&t_rng) ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            0x9E3779B97F4A7C15ull;
  }
  t_rng ^= t_rng << 13;
  t_rng ^= t_rng >> 7;
  t_rng ^= t_rng << 17;
  return (static_cast<double>(t_rng >> 11) + 0.5) / 9007199254740992.0;  // in (0, 1)
}

// Bytes to the next sample: exponential with mean `rate`, so that samples
// fall on one byte in `rate` at random, whatever the block sizes.
int64_t NextDistance(int64_t rate) {
  double d = -std::log(Uniform()) * static_cast<double>(rate);
  return d < 1 ? 1 : d > 1e15 ? int64_t{1'000'000'000'000'000} : static_cast<int64_t>(d);
}

// Kept out of line, so that the frames to leave out are always these:
// Record, SampleDue and the hook's operator new.
[[gnu::noinline]] void Record(void* p, size_t size) {
  core::fault::Stack st = core::fault::Stack::Capture(3);
  Stack key(static_cast<size_t>(st.size()));
  for (int i = 0; i < st.size(); ++i) key[i] = reinterpret_cast<uintptr_t>(st.frame(i));
  Tables& t = T();
  std::lock_guard<std::mutex> g(t.mu);
  Counts& c = t.buckets[std::move(key)];
  c.allocs++;
  c.alloc_bytes += static_cast<int64_t>(size);
  auto [it, fresh] = t.live.try_emplace(p, Live{&c, size});
  if (!fresh) return;  // cannot happen: a live address is handed out once
  detail::g_hash_count[detail::Hash(p)].fetch_add(1, std::memory_order_relaxed);
  detail::g_live.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace detail {

[[gnu::noinline]] int64_t SampleDue(void* p, size_t size) {
  const int64_t rate = g_rate.load(std::memory_order_relaxed);
  if (rate <= 0) return std::numeric_limits<int32_t>::max();
  if (p == nullptr) return NextDistance(rate);  // the hook's first draw on a thread
  if (t_inside) return rate;
  t_inside = true;
  Record(p, size);
  int64_t next = NextDistance(rate);
  t_inside = false;
  return next;
}

void Freed(void* p) {
  if (t_inside) return;  // nothing allocated outside is freed inside
  t_inside = true;
  {
    Tables& t = T();
    std::lock_guard<std::mutex> g(t.mu);
    if (auto it = t.live.find(p); it != t.live.end()) {
      it->second.counts->frees++;
      it->second.counts->free_bytes += static_cast<int64_t>(it->second.size);
      t.live.erase(it);  // frees the table's node: back in the hook, with t_inside set
      g_hash_count[Hash(p)].fetch_sub(1, std::memory_order_relaxed);
      g_live.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  t_inside = false;
}

}  // namespace detail

void SetRate(int64_t bytes) {
  detail::g_rate.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}
int64_t Rate() { return detail::g_rate.load(std::memory_order_relaxed); }
bool HookLinked() { return detail::g_hook_linked; }

std::vector<Bucket> Snapshot() {
  t_inside = true;
  Tables& t = T();
  std::vector<Bucket> out;
  std::lock_guard<std::mutex> g(t.mu);
  out.reserve(t.buckets.size());
  for (const auto& [stack, c] : t.buckets)
    out.push_back(Bucket{stack, c.allocs, c.alloc_bytes, c.frees, c.free_bytes});
  t_inside = false;
  return out;
}

}  // namespace rza::agents::prof::heap
