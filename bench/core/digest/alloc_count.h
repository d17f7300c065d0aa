#pragma once
// Counts the program's allocations through operator new (alloc_count.cc
// replaces it for the benchmark binary).

#include <cstdint>

namespace rza::bench::digest {
std::uint64_t AllocCount();
}  // namespace rza::bench::digest
