/*
 * Checks the file helpers against real files: Readlink for link targets of many lengths and for a
 * non-link, ReadDirNames and ReadDir for sort order, entry types and a missing directory, and
 * ReadFile on a kernel-generated /proc file.
 */
#include "agents/sys/procfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace sys = rza::agents::sys;
using ::testing::ElementsAre;

namespace {

TEST(Readlink, TargetsOfAnyLength) {
  rza::testing::TempDir dir;
  // Target lengths just below, at, and above 128, plus much longer ones.
  for (size_t len : {1, 127, 128, 129, 300, 1000}) {
    std::string target(len, 'x');
    std::string link = dir.Path("l" + std::to_string(len));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto [got, err] = sys::Readlink(link);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(got, target) << "length " << len;
  }
}

TEST(Readlink, NotALinkIsAnError) {
  rza::testing::TempDir dir;
  std::ofstream(dir.Path("file")) << "x";
  auto [got, err] = sys::Readlink(dir.Path("file"));
  // A path that is not a link gives the "invalid argument" error, prefixed with "readlink" and the
  // path.
  EXPECT_EQ(err.text(), "readlink " + dir.Path("file") + ": invalid argument");
}

TEST(ReadDir, SortedByNameWithTypes) {
  rza::testing::TempDir dir;
  for (const char* n : {"9", "10", "b", "a"}) std::ofstream(dir.Path(n)) << "x";
  ASSERT_EQ(::mkdir(dir.Path("1").c_str(), 0700), 0);
  auto [names, err] = sys::ReadDirNames(dir.Path());
  ASSERT_FALSE(err);
  // Names sort byte by byte rather than by number, so "10" comes before "9"; the directory "1"
  // comes first.
  EXPECT_THAT(names, ElementsAre("1", "10", "9", "a", "b"));
  auto [entries, err2] = sys::ReadDir(dir.Path());
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[0].is_dir);
  EXPECT_FALSE(entries[1].is_dir);
  auto [none, err3] = sys::ReadDir(dir.Path("missing"));
  // A missing directory reports the failed open.
  EXPECT_EQ(err3.text(), "open " + dir.Path("missing") + ": no such file or directory");
}

TEST(ReadFile, ProcFilesReadToTheEnd) {
  auto [status, err] = sys::ReadFile("/proc/self/status");
  ASSERT_FALSE(err);
  // Finding our own Pid line shows that the kernel-generated text was read through to that line.
  EXPECT_NE(status.find("Pid:\t" + std::to_string(::getpid())), std::string::npos);
}

}  // namespace
