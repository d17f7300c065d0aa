#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/os/errno.h"
#include "core/os/file.h"
#include "support/temp_dir.h"

namespace os = rza::core::os;
namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return tmp_.Path(name); }
  rza::testing::TempDir tmp_;
};

using Readlink = TempDir;

TEST_F(Readlink, ReadsTargetsOfAnyLength) {
  for (size_t len : {1, 127, 128, 129, 255, 256, 300, 4000}) {
    std::string target;
    while (target.size() < len) target += "d/";
    target.resize(len);
    std::string link = Path("link" + std::to_string(len));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto [got, err] = os::Readlink(link);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(got, target) << len;
  }
}

TEST_F(Readlink, ErrorsNameThePath) {
  std::string file = Path("plain");
  std::ofstream(file) << "x";
  auto [got, err] = os::Readlink(file);
  EXPECT_EQ(err.text(), "readlink " + file + ": invalid argument");
  EXPECT_EQ(got, "");
  auto [got2, err2] = os::Readlink(Path("missing"));
  EXPECT_EQ(err2.text(), "readlink " + Path("missing") + ": no such file or directory");
}

using MkdirAll = TempDir;

TEST_F(MkdirAll, MakesMissingParents) {
  std::string deep = Path("a/b//c/");
  EXPECT_FALSE(os::MkdirAll(deep, 0755));
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  EXPECT_FALSE(os::MkdirAll(deep, 0755)) << "an existing directory is fine";
}

TEST_F(MkdirAll, PathBelowAFileFails) {
  std::string file = Path("file");
  std::ofstream(file) << "x";
  EXPECT_EQ(os::MkdirAll(file + "/x/y", 0755).text(), "mkdir " + file + ": not a directory");
  EXPECT_EQ(os::MkdirAll(file, 0755).text(), "mkdir " + file + ": not a directory");
}

TEST(ErrnoText, LowerCasesTheSystemMessage) {
  EXPECT_EQ(os::ErrnoText(EAGAIN), "resource temporarily unavailable");
  EXPECT_EQ(os::ErrnoText(ELOOP), "too many levels of symbolic links");
  EXPECT_EQ(os::PathError("open", "/x", EACCES).text(), "open /x: permission denied");
}

}  // namespace
