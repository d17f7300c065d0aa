#include "core/uuid/uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "core/fault/fault.h"

using rza::core::fault::Fault;
using rza::core::uuid::Rand;
namespace detail = rza::core::uuid::detail;
using ::testing::MatchesRegex;

namespace {

TEST(Uuid, RandIsLowercaseHex) {
  EXPECT_THAT(Rand(), MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(Rand(4), MatchesRegex("[0-9a-f]{8}"));
  EXPECT_EQ(Rand(0), "");
  EXPECT_THROW(Rand(-1), Fault);
}

TEST(Uuid, RandDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(Rand()).second);
}

TEST(Uuid, HexHighNibbleFirst) {
  const unsigned char b[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(detail::Hex(b, sizeof b), "000fa5ff");
}

// A source that hands out a few bytes at a time and is interrupted now and
// then must still fill the whole buffer.
int g_calls = 0;
ssize_t ShortAndInterrupted(void* buf, size_t len) {
  if (++g_calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  size_t n = std::min<size_t>(len, 3);
  std::memset(buf, 0xab, n);
  return static_cast<ssize_t>(n);
}

ssize_t Failing(void*, size_t) {
  errno = ENOSYS;
  return -1;
}

ssize_t FailingAfterFour(void* buf, size_t len) {
  if (++g_calls > 1) return Failing(buf, len);
  std::memset(buf, 1, 4);
  return 4;
}

ssize_t Empty(void*, size_t) { return 0; }

TEST(Uuid, FillRetriesShortReadsAndInterrupts) {
  g_calls = 0;
  unsigned char buf[16] = {};
  detail::Fill(buf, sizeof buf, ShortAndInterrupted);
  for (unsigned char c : buf) EXPECT_EQ(c, 0xab);
}

// A failing source never yields an identifier: not a short one, not zeros.
TEST(Uuid, FailingSourceIsAFault) {
  unsigned char buf[16] = {};
  EXPECT_THROW(detail::Fill(buf, sizeof buf, Failing), Fault);
  g_calls = 0;
  EXPECT_THROW(detail::Fill(buf, sizeof buf, FailingAfterFour), Fault);
  EXPECT_THROW(detail::Fill(buf, sizeof buf, Empty), Fault);
  try {
    detail::Fill(buf, sizeof buf, Failing);
  } catch (const Fault& f) {
    EXPECT_THAT(f.what(), testing::HasSubstr("random source failed"));
  }
}

}  // namespace
