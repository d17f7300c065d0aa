#include "core/ts/ts.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/fault/fault.h"

using rza::core::ts::FromTime;
using rza::core::ts::Now;
using rza::core::ts::Ts;
using namespace std::chrono_literals;

namespace {

// Expected values computed independently with Python's hashlib:
// t + (big-endian first 4 bytes of md5(big-endian 4 bytes of t+entropy)) % dur.
struct Case {
  uint32_t t, dur;
  std::optional<uint32_t> entropy;
  uint32_t next;  // RandomlyWithinNext
};

TEST(Ts, RandomlyWithinNext) {
  const Case cases[] = {
      {120, 60, std::nullopt, 126},
      {120, 60, 7, 177},
      // Near 2^32 the sum wraps instead of saturating; so does t + entropy.
      {0xFFFFFFF0, 3600, std::nullopt, 3471},
      {0xFFFFFFF0, 3600, 0xFFFFFFFF, 2960},
      {0xFFFFFFF0, 60, std::nullopt, 4294967287},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t << " " << c.dur << " " << c.entropy.value_or(0));
    EXPECT_EQ(Ts(c.t).RandomlyWithinNext(Ts(c.dur), c.entropy), Ts(c.next));
  }
}

TEST(Ts, RandomlyWithinIsFixedForTheWholePeriod) {
  EXPECT_EQ(Ts(150).RandomlyWithin(Ts(60)), Ts(126));
  for (uint32_t t = 120; t < 180; ++t) {
    EXPECT_EQ(Ts(t).RandomlyWithin(Ts(60)), Ts(126));
    EXPECT_EQ(Ts(t).RandomlyWithin(Ts(60), 7), Ts(177));
  }
  // The next period has its own point, inside it.
  Ts next = Ts(180).RandomlyWithin(Ts(60));
  EXPECT_GE(next, Ts(180));
  EXPECT_LT(next, Ts(240));
}

TEST(Ts, ZeroPeriodIsAFault) {
  EXPECT_THROW(Ts(5).RandomlyWithinNext(Ts(0)), rza::core::fault::Fault);
  EXPECT_THROW(Ts(5).RandomlyWithin(Ts(0), 1), rza::core::fault::Fault);
}

TEST(Ts, TimeAndConversions) {
  EXPECT_EQ(Ts(0).Time(), std::chrono::system_clock::time_point{});
  EXPECT_EQ(Ts(1700000000).Time().time_since_epoch(), 1700000000s);
  // The fraction is dropped; past 2106-02-07 06:28:15 UTC the count wraps.
  EXPECT_EQ(FromTime(std::chrono::system_clock::time_point(1700000000s + 999ms)), Ts(1700000000));
  EXPECT_EQ(FromTime(std::chrono::system_clock::time_point(4294967295s)), Ts(4294967295));
  EXPECT_EQ(FromTime(std::chrono::system_clock::time_point(4294967296s + 5s)), Ts(5));
}

TEST(Ts, NowIsTheCurrentSecond) {
  Ts before = FromTime(std::chrono::system_clock::now());
  Ts now = Now();
  Ts after = FromTime(std::chrono::system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
