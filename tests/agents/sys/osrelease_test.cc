/*
 * Checks that ReadOsRelease returns a file's text up to its first line feed, or an error together
 * with empty text. It also checks that GetOsRelease matches the release reported by uname and can
 * be parsed as a generic version.
 */
#include "agents/sys/osrelease.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>

#include "core/version/version.h"
#include "support/temp_dir.h"

namespace sys = rza::agents::sys;

namespace {

TEST(ReadOsRelease, TextUpToTheFirstLineFeed) {
  rza::testing::TempDir dir;
  struct Case {
    std::string content, want;
  } cases[] = {
      {"6.1.0-18-amd64\n", "6.1.0-18-amd64"},
      {"3.10.0-957.el7.x86_64", "3.10.0-957.el7.x86_64"},
      {"5.4\nsecond line\n", "5.4"},
      {"", ""},
      {"\n", ""},
  };
  for (const Case& c : cases) {
    std::string path = dir.Path("osrelease");
    // trunc lets each case overwrite the previous case's file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    auto [text, err] = sys::ReadOsRelease(path);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(text, c.want) << "content '" << c.content << "'";
  }
}

TEST(ReadOsRelease, UnreadableFileGivesTheErrorAndNoText) {
  auto [text, err] = sys::ReadOsRelease("/nonexistent/osrelease");
  EXPECT_EQ(text, "");
  // Errors take the form "open PATH: message".
  EXPECT_EQ(err.text(), "open /nonexistent/osrelease: no such file or directory");
}

TEST(GetOsRelease, MatchesUnameAndParsesLeniently) {
  auto [text, err] = sys::GetOsRelease();
  ASSERT_FALSE(err) << err.text();
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(text, u.release);
  // Only checks that the release parses without error; the parsed value is not compared.
  auto [v, verr] = rza::core::version::NewGeneric(text);
  EXPECT_FALSE(verr) << verr.text();
}

}  // namespace
