#include "agents/sys/ps/fd_count.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "agents/sys/procfile.h"
#include "agents/sys/ps/netns.h"
#include "support/temp_dir.h"

namespace ps = rza::agents::sys::ps;

namespace {

uint32_t CountDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint32_t n = ps::getDentCount(static_cast<uint32_t>(fd));
  ::close(fd);
  return n;
}

TEST(GetDentCount, CountsEntriesBesidesDotAndDotDot) {
  rza::testing::TempDir dir;
  // Only "." and "..": 0, as for a failure.
  EXPECT_EQ(CountDir(dir.Path()), 0u);
  for (int i = 0; i < 3; ++i) std::ofstream(dir.Path("f" + std::to_string(i))) << "x";
  ASSERT_EQ(::mkdir(dir.Path("sub").c_str(), 0700), 0);
  EXPECT_EQ(CountDir(dir.Path()), 4u);
}

// Enough entries that one getdents64 call cannot hold them all.
TEST(GetDentCount, CountsAcrossSeveralBatches) {
  rza::testing::TempDir dir;
  constexpr int kFiles = 8000;  // 40-byte records: about 320000 bytes
  for (int i = 0; i < kFiles; ++i) {
    int fd = ::open(dir.Path("entry-number-" + std::to_string(i)).c_str(),
                    O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(CountDir(dir.Path()), static_cast<uint32_t>(kFiles));
}

TEST(GetDentCount, NotADirectoryGivesZero) {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ps::getDentCount(static_cast<uint32_t>(fd)), 0u);
  ::close(fd);
  EXPECT_EQ(ps::getDentCount(987654), 0u);  // not open
}

// The native counter and the listing agree with the kernel's own list of our
// descriptors, and follow descriptors as they come and go.
TEST(GetFileDescriptorCount, OwnProcessBothWays) {
  ps::Init();  // the start-up self-tests, as the entry routine runs them
  ASSERT_TRUE(ps::NativeCounterOK()) << "the start-up self-test disabled the native counter";
  uint32_t pid = static_cast<uint32_t>(::getpid());
  auto listed = [] {
    return static_cast<uint32_t>(rza::agents::sys::ReadDirNames("/proc/self/fd").value.size());
  };

  // The counter's own open directory is one descriptor more than a listing
  // made before it opens.
  uint32_t base = ps::getFileDescriptorCount(pid);
  EXPECT_EQ(base, listed());
  std::vector<int> pipes(20);
  for (size_t i = 0; i < pipes.size(); i += 2) ASSERT_EQ(::pipe2(&pipes[i], O_CLOEXEC), 0);
  EXPECT_EQ(ps::getFileDescriptorCount(pid), base + 20);

  ps::internal::SetNativeCounterOK(false);
  EXPECT_EQ(ps::getFileDescriptorCount(pid), base + 20);
  ps::internal::SetNativeCounterOK(true);

  for (int fd : pipes) ::close(fd);
  EXPECT_EQ(ps::getFileDescriptorCount(pid), base);
  EXPECT_EQ(ps::getFileDescriptorCount(999999999), 0u);
}

}  // namespace
