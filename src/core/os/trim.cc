#include "core/os/trim.h"

#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace rza::core::os {
namespace {

struct Segment {
  uintptr_t start;
  uintptr_t end;
};

// Each loaded object's segments no one writes (code, read-only data). Only
// collected here: an object's program headers lie in the first page of its
// first such segment, so giving a segment back while its headers are still
// being read would fetch that page back from the disk.
int CollectReadOnlySegments(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto& segments = *static_cast<std::vector<Segment>*>(data);
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    const uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
    // Whole pages of the file only: the last one may be shared with the
    // writable segment that follows.
    const uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_filesz) & ~(page - 1);
    if (end > start) segments.push_back({start, end});
  }
  return 0;
}

// Reads from now on are random, so a touch brings back one page instead of
// its neighbourhood, and the pages are handed to reclaim, which keeps their
// contents in the file and skips any page another process maps. Both are
// advice: a kernel that refuses leaves the pages as they were.
void GiveBack(const Segment& s) {
  void* addr = reinterpret_cast<void*>(s.start);  // NOLINT(performance-no-int-to-ptr)
  (void)madvise(addr, s.end - s.start, MADV_RANDOM);
  (void)madvise(addr, s.end - s.start, MADV_PAGEOUT);
}

}  // namespace

void TrimStartupMemory() {
  std::vector<Segment> segments;
  segments.reserve(256);
  dl_iterate_phdr(CollectReadOnlySegments, &segments);
  malloc_trim(0);
  for (const Segment& s : segments) GiveBack(s);
}

}  // namespace rza::core::os
