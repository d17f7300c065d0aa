#pragma once
// Sampled C++ heap allocations with their stacks. The allocation hook
// (heap_hook.cc, an object library linked only into the agent program and
// its profiling tests, so benchmarks that count allocations never see it)
// reports roughly one allocation per `rate` bytes; this side keeps, per
// allocating stack, what was sampled and what of it was freed again, and
// which sampled blocks are still live. Without the hook nothing is sampled.
//
// Allocations that do not go through operator new (C libraries calling
// malloc directly) are not seen.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rza::agents::prof::heap {

// Average bytes between samples; 0 (the default) samples nothing. Blocks
// sampled earlier are still followed until they are freed.
void SetRate(int64_t bytes);
int64_t Rate();

// Per allocating stack, since the process started.
struct Bucket {
  std::vector<uintptr_t> stack;  // return addresses, innermost first
  int64_t allocs = 0;
  int64_t alloc_bytes = 0;
  int64_t frees = 0;
  int64_t free_bytes = 0;
};
std::vector<Bucket> Snapshot();

// Whether an allocation hook is linked into this program.
bool HookLinked();

namespace detail {
extern std::atomic<int64_t> g_rate;
// Sampled blocks still live, and a count per address hash: a free whose
// count is zero cannot be a sampled block.
extern std::atomic<int64_t> g_live;
inline constexpr size_t kHashBuckets = size_t{1} << 16;
extern std::atomic<uint32_t> g_hash_count[kHashBuckets];
inline size_t Hash(const void* p) {
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 48) &
         (kHashBuckets - 1);
}
inline bool MaybeSampled(const void* p) {
  return g_live.load(std::memory_order_relaxed) > 0 &&
         g_hash_count[Hash(p)].load(std::memory_order_relaxed) != 0;
}

// Called by the hook when its countdown of bytes ran out at block `p`:
// records the block with its stack (the hook's caller is the allocating
// code) and returns the bytes to the next sample.
int64_t SampleDue(void* p, size_t size);
// Forgets a block if it was sampled.
void Freed(void* p);
// Set by the hook's translation unit when it is linked.
extern bool g_hook_linked;
}  // namespace detail

}  // namespace rza::agents::prof::heap
