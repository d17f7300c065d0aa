#include "core/os/trim.h"

#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace os = rza::core::os;

namespace {

struct Segment {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool writable = false;
  uint64_t sum = 0;
};

// Every loaded segment's file-backed bytes, summed; reading them also makes
// every page of them resident. Whole segments are read, the address
// sanitizer's red zones between globals included.
__attribute__((no_sanitize("address"))) int Collect(dl_phdr_info* info, size_t /*size*/,
                                                    void* data) {
  auto* out = static_cast<std::vector<Segment>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    Segment s;
    s.start = info->dlpi_addr + ph.p_vaddr;
    s.end = s.start + ph.p_filesz;
    s.writable = (ph.p_flags & PF_W) != 0;
    const auto* p = reinterpret_cast<const volatile unsigned char*>(s.start);
    for (uintptr_t n = 0; n < s.end - s.start; ++n) s.sum = s.sum * 31 + p[n];
    out->push_back(s);
  }
  return 0;
}

std::vector<Segment> Segments() {
  std::vector<Segment> out;
  dl_iterate_phdr(Collect, &out);
  return out;
}

// Resident KiB of the mapping that holds addr, from /proc/self/smaps.
long ResidentKiB(const void* addr) {
  std::ifstream smaps("/proc/self/smaps");
  const auto a = reinterpret_cast<uintptr_t>(addr);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0;
    unsigned long hi = 0;
    // Only a mapping's first line starts with "lo-hi"; field names are not
    // of that form.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
      inside = a >= lo && a < hi;
      continue;
    }
    if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

struct Shape {
  virtual ~Shape() = default;
  virtual int Sides() const = 0;
};
struct Square : Shape {
  int Sides() const override { return 4; }
};

int Twice(int x) { return 2 * x; }
std::array<int (*)(int), 2> g_table = {Twice, nullptr};  // a relocated pointer
int g_written = 0;

TEST(TrimStartupMemory, KeepsEveryByteOfCodeAndData) {
  g_written = 12345;
  g_table[1] = Twice;
  const std::string literal = "read-only data survives";
  const auto before = Segments();
  ASSERT_FALSE(before.empty());

  os::TrimStartupMemory();

  const auto after = Segments();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i].writable) continue;  // the test's own run writes to these
    EXPECT_EQ(after[i].sum, before[i].sum) << std::hex << before[i].start;
  }
  std::unique_ptr<Shape> shape = std::make_unique<Square>();
  EXPECT_EQ(shape->Sides(), 4);
  EXPECT_EQ(g_table[0](21), 42);
  EXPECT_EQ(g_table[1](4), 8);
  EXPECT_EQ(g_written, 12345);
  EXPECT_EQ(literal, "read-only data survives");
  std::vector<int> grows(100000, 7);  // the heap still works after the trim
  EXPECT_EQ(grows.back(), 7);
}

TEST(TrimStartupMemory, CodeNoOneTouchesLeavesTheProcess) {
  // A kernel without reclaim advice keeps the pages; nothing to check there.
  const long page = sysconf(_SC_PAGESIZE);
  void* probe = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool advised = madvise(probe, page, MADV_PAGEOUT) == 0;
  munmap(probe, page);
  if (!advised) GTEST_SKIP() << "the kernel does not take MADV_PAGEOUT";

  (void)Segments();  // every page of code resident
  const void* code = reinterpret_cast<const void*>(&Twice);
  const long before = ResidentKiB(code);
  ASSERT_GT(before, 256) << "the test binary's code should be large";

  os::TrimStartupMemory();

  const long after = ResidentKiB(code);
  EXPECT_LT(after, before * 3 / 4) << "before " << before << " KiB, after " << after << " KiB";
}

}  // namespace
