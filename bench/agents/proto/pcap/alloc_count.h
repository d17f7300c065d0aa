#pragma once
// Counts this program's operator new calls (the hook in alloc_count.cc).

#include <cstdint>

namespace rza::bench {
uint64_t Allocations();
}  // namespace rza::bench
