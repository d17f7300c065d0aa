// The schedule rule every periodic timer shares.

#include "core/clock/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace clk = rza::core::clock;
using namespace std::chrono_literals;

namespace {

// A round due at 10 s on a 1 s schedule has run at `now`; the next deadline
// is the first of the schedule after `now`, whatever the lateness.
TEST(NextDeadline, SkipsThePeriodsALateRoundMissedWithoutDrift) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds now;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {"on time", 10s, 11s},
      {"late by less than a period", 10400ms, 11s},
      {"late by just under a period", 11s - 1ns, 11s},
      {"late by exactly a period: that deadline is passed", 11s, 12s},
      {"late by many periods", 30250ms, 31s},
      {"exactly on a later boundary", 30s, 31s},
      {"just past a later boundary", 30s + 1ns, 31s},
  };
  const clk::MonoTime due(10s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clk::NextDeadline(due, 1s, clk::MonoTime(c.now)), clk::MonoTime(c.want));
  }
}

// The schedule keeps its phase: an odd period and an origin off the whole
// seconds stay on due + n * period.
TEST(NextDeadline, KeepsThePhaseOfAnOddPeriod) {
  const clk::MonoTime due(1001ms);
  EXPECT_EQ(clk::NextDeadline(due, 29ms, clk::MonoTime(1001ms)), clk::MonoTime(1030ms));
  EXPECT_EQ(clk::NextDeadline(due, 29ms, clk::MonoTime(2000ms)), clk::MonoTime(1001ms + 35 * 29ms));
}

}  // namespace
