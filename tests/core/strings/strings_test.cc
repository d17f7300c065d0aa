// The text helpers read as Go's strings package reads them, for ASCII.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/strings/lower.h"
#include "core/strings/split.h"
#include "core/strings/trim.h"

namespace rza::core::strings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Split, EverySeparatorCuts) {
  struct {
    std::string_view s, sep;
    std::vector<std::string_view> want;
  } cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"", ",", {""}},
      {",", ",", {"", ""}},
      {"a,,b", ",", {"a", "", "b"}},
      {"no separator", ",", {"no separator"}},
      {"c1@(1.2.3.4:1)", "@(", {"c1", "1.2.3.4:1)"}},
      {"a@(b@(c", "@(", {"a", "b", "c"}},
      {"[::1]:80", "]:", {"[::1", "80"}},
      {"1.2.3.4", ".", {"1", "2", "3", "4"}},
      {"aaa", "aa", {"", "a"}},  // left to right, no overlap
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.s, c.sep), c.want) << c.s << " / " << c.sep;
}

TEST(Split, AnEmptySeparatorCutsBetweenBytes) {
  EXPECT_THAT(Split("abc", ""), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Split("", ""), IsEmpty());
}

TEST(Lower, AsciiLettersOnly) {
  EXPECT_EQ(Lower("LocalHost.EXAMPLE"), "localhost.example");
  EXPECT_EQ(Lower("0123456789AB"), "0123456789ab");
  EXPECT_EQ(Lower("@[AZ`{"), "@[az`{");  // the bytes around A-Z stay
  EXPECT_EQ(Lower(""), "");
  const std::string high = "\xC3\x84\xFF";  // not ASCII: unchanged
  EXPECT_EQ(Lower(high), high);
}

TEST(TrimSpace, AsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\rx y\r\n"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace("x"), "x");
}

}  // namespace
}  // namespace rza::core::strings
