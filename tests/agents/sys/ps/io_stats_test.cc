#include "agents/sys/ps/io_stats.h"
#include "agents/sys/ps/netns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace ps = rza::agents::sys::ps;

namespace {

rza::core::errors::Result<ps::ioStats> Parse(std::string text) {
  ps::LineReader in = ps::LineReader::FromText(std::move(text), ps::kIOStatsBufferSize);
  return ps::parseIOstats(in);
}

TEST(ParseIOstats, KeysFillTheirFields) {
  auto [s, err] = Parse("rchar: 123\nwchar: 456\n");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(s, (ps::ioStats{.Rchar = 123, .Wchar = 456}));

  auto [all, err2] = Parse(
      "rchar: 1\nwchar: 2\nsyscr: 3\nsyscw: 4\nread_bytes: 5\nwrite_bytes: 6\n"
      "cancelled_write_bytes: 7\n");
  ASSERT_FALSE(err2);
  EXPECT_EQ(all, (ps::ioStats{1, 2, 3, 4, 5, 6, 7}));
}

TEST(ParseIOstats, UnusableLinesAreSkippedAndLaterKeysWin) {
  auto [s, err] = Parse(
      "  rchar: 1  \n"  // surrounding blanks
      "header without separator\n"
      ": 5\n"              // separator at the start
      "wchar: \n"          // nothing after the separator
      "syscr:9\n"          // no blank after the colon
      "unknown_key: 42\n"  // stored, but no field
      "rchar: 18446744073709551615\n");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(s, (ps::ioStats{.Rchar = 18446744073709551615ull}));
}

TEST(ParseIOstats, Errors) {
  struct Case {
    std::string text, err;
  } cases[] = {
      {"rchar: x\n", "strconv.ParseUint: parsing \"x\": invalid syntax"},
      {"rchar: 1\nwchar: -1\n", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"rchar: 18446744073709551616\n",
       "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
      {"rchar:5\n", "failed to parse any IO counters"},
      {"rchar: 5", "failed to parse any IO counters"},  // no line feed
      {"", "failed to parse any IO counters"},
      // A line longer than the buffer ends the read before the counter.
      {std::string(600, ' ') + "\nrchar: 5\n", "failed to parse any IO counters"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text).err.text(), c.err) << c.text;
}

std::map<std::string, uint64_t> ReadSelfIo() {
  std::ifstream in("/proc/self/io");
  std::map<std::string, uint64_t> m;
  std::string key;
  uint64_t v;
  while (in >> key >> v) m[key.substr(0, key.size() - 1)] = v;
  return m;
}

// Our own counters against the kernel's text, read before and after: every
// counter lies between the two (reading the file counts as reading).
TEST(ReadIOStats, OwnProcessAgainstProcSelfIo) {
  ps::Init();  // the start-up self-tests, as the entry routine runs them
  std::map<std::string, uint64_t> before = ReadSelfIo();
  ASSERT_EQ(before.size(), 7u) << "unexpected /proc/self/io";
  auto [s, err] = ps::ReadIOStats(::getpid());
  std::map<std::string, uint64_t> after = ReadSelfIo();
  ASSERT_FALSE(err) << err.text();
  std::pair<const char*, uint64_t> got[] = {
      {"rchar", s.Rchar},
      {"wchar", s.Wchar},
      {"syscr", s.Syscr},
      {"syscw", s.Syscw},
      {"read_bytes", s.ReadBytes},
      {"write_bytes", s.WriteBytes},
      {"cancelled_write_bytes", s.CancelledWriteBytes},
  };
  for (auto [key, v] : got) {
    EXPECT_LE(before[key], v) << key;
    EXPECT_LE(v, after[key]) << key;
  }
  EXPECT_GT(s.Rchar, 0u);
  EXPECT_TRUE(ps::IOStatsAvailable());
}

TEST(ReadIOStats, MissingProcessIsTheOpenError) {
  auto [s, err] = ps::ReadIOStats(999999999);
  EXPECT_EQ(err.text(), "open /proc/999999999/io: no such file or directory");
}

}  // namespace
