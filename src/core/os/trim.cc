#include "core/os/trim.h"

#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace rza::core::os {
namespace {

// For each segment no one writes (code, read-only data): reads from now on
// are random, so a touch brings back one page instead of its neighbourhood,
// and the pages are handed to reclaim, which keeps their contents in the
// file and skips any page another process maps. Both are advice: a kernel
// that refuses leaves the pages as they were.
int GiveBackReadOnlySegments(dl_phdr_info* info, size_t /*size*/, void* /*data*/) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    const uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
    // Whole pages of the file only: the last one may be shared with the
    // writable segment that follows.
    const uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_filesz) & ~(page - 1);
    if (end <= start) continue;
    void* addr = reinterpret_cast<void*>(start);  // NOLINT(performance-no-int-to-ptr)
    (void)madvise(addr, end - start, MADV_RANDOM);
    (void)madvise(addr, end - start, MADV_PAGEOUT);
  }
  return 0;
}

}  // namespace

void TrimStartupMemory() {
  malloc_trim(0);
  dl_iterate_phdr(GiveBackReadOnlySegments, nullptr);
}

}  // namespace rza::core::os
