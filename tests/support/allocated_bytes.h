#pragma once
// Bytes the program has allocated and not freed, from whichever allocator
// the build runs on: a sanitizer's own replaces glibc's, whose counters then
// stay at zero.

#include <malloc.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime (its header is not installed with the compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace rza::testing {

inline int64_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<int64_t>(::mallinfo2().uordblks);
#endif
}

}  // namespace rza::testing
