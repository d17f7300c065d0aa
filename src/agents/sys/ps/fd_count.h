#pragma once
// The number of a process's open descriptors, counted from the entries of
// /proc/<pid>/fdinfo/ with getdents64 (no names built, no allocation) or, when
// that counter failed its start-up self-test, by listing the names.

#include <cstddef>
#include <cstdint>

namespace rza::agents::sys::ps {

inline constexpr size_t kDentBufferSize = 262144;

// The count; 0 on any failure. The native counter shares one buffer, so calls
// must not overlap (only the start-up self-test calls this).
uint32_t getFileDescriptorCount(uint32_t pid);

// Entries other than "." and ".." of the open directory `fd`, read from its
// current position; 0 on any anomaly in the records or when reading fails.
uint32_t getDentCount(uint32_t fd);

// Set at package initialisation: the native counter passed its self-test.
bool NativeCounterOK();

namespace internal {
void SetNativeCounterOK(bool ok);
}

}  // namespace rza::agents::sys::ps
