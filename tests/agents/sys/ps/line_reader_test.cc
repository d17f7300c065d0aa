/*
 * Checks LineReader, which fills a fixed-size buffer from a read callback, or from given text, and
 * hands out one whole line at a time with its line feed. Reading stops at a trailing piece with no
 * line feed, at a line that does not fit in the buffer, and for good after a failed read.
 */
#include "agents/sys/ps/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace ps = rza::agents::sys::ps;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Drains the reader and copies each line, since a view stays valid only until the next call.
std::vector<std::string> All(ps::LineReader in) {
  std::vector<std::string> out;
  std::string_view line;
  while (in.Next(line)) out.emplace_back(line);
  return out;
}

std::vector<std::string> AllOf(std::string text, size_t buf) {
  return All(ps::LineReader::FromText(std::move(text), buf));
}

TEST(LineReader, LinesWithTheirLineFeeds) {
  EXPECT_THAT(AllOf("a\nbb\n\nccc\n", 8), ElementsAre("a\n", "bb\n", "\n", "ccc\n"));
}

TEST(LineReader, UnterminatedLastLineIsNotReturned) {
  EXPECT_THAT(AllOf("a\nlast", 8), ElementsAre("a\n"));
  EXPECT_THAT(AllOf("only", 8), IsEmpty());
}

TEST(LineReader, ALineThatDoesNotFitStopsReading) {
  // A line with its line feed may fill the buffer exactly.
  EXPECT_THAT(AllOf("1234567\nab\n", 8), ElementsAre("1234567\n", "ab\n"));
  // "12345678\n" is 9 bytes, one more than the 8-byte buffer, so reading stops there and "b\n" is
  // never returned.
  EXPECT_THAT(AllOf("a\n12345678\nb\n", 8), ElementsAre("a\n"));
}

TEST(LineReader, LinesAcrossManySmallReads) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += std::to_string(i) + "\n";
  size_t off = 0;
  // A source that hands out at most 3 bytes per read.
  ps::LineReader in(
      [&](char* p, size_t n) -> ssize_t {
        // Returns 0 once the text is used up, which serves as the end of input.
        size_t k = std::min({n, size_t{3}, text.size() - off});
        std::memcpy(p, text.data() + off, k);
        off += k;
        return static_cast<ssize_t>(k);
      },
      16);
  std::vector<std::string> lines = All(std::move(in));
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines[999], "999\n");
}

TEST(LineReader, AReadFailureStopsForGood) {
  int calls = 0;
  ps::LineReader in(
      [&](char* p, size_t) -> ssize_t {
        if (++calls == 1) {
          std::memcpy(p, "a\nb", 3);
          return 3;
        }
        return -1;
      },
      16);
  std::string_view line;
  ASSERT_TRUE(in.Next(line));
  EXPECT_EQ(line, "a\n");
  EXPECT_FALSE(in.Next(line));
  EXPECT_FALSE(in.Next(line));
  // Two calls show that after the -1 the reader never reads again; the unterminated "b" is
  // dropped.
  EXPECT_EQ(calls, 2);
}

}  // namespace
