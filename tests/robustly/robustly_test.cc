/*
 * Checks robustly::Run against a fake clock, so that no test really waits for its rate windows or
 * retry delays. In FaultPatterns, each case turns its pattern into a list of gaps. The function
 * then advances the clock by one gap and throws, until the list runs out and it returns. Run must
 * either return its fault count or throw a Fault with the exact give-up text. The other tests
 * check the local time in that text, the stderr output with and without PrintStack, and that the
 * retry delay is slept on the given clock.
 */
#include "robustly/robustly.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/fault/fault.h"
#include "support/fake_clock.h"

namespace robustly = rza::robustly;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

// 2016-11-02 10:04:05 UTC
const rza::core::clock::WallTime kStart{seconds(1478081045)};

class Robustly : public ::testing::Test {
 protected:
  // The give-up text shows a local time, so the zone is fixed once for the suite;
  // GiveUpTimeIsLocal changes it and sets it back to UTC at its end.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// A run of faults: `n` times, wait `gap`, then fault.
struct Segment {
  int n;
  nanoseconds gap;
};

struct Case {
  const char* name;
  // With std::nullopt, Run gets no options and uses its own defaults.
  std::optional<robustly::RunOptions> opts;
  std::vector<Segment> pattern;  // the function returns once the pattern is used up
  int want_calls;                // calls of the function in all
  std::string give_up;           // the give-up text; empty when Run returns
};

const robustly::RunOptions kProgram{.RateLimit = 1, .Timeout = seconds(5)};
const robustly::RunOptions kOneSecond{.RateLimit = 1, .Timeout = seconds(1)};

const Case kCases[] = {
    {"returns at once", std::nullopt, {}, 1, ""},
    {"defaults, a few fast faults", std::nullopt, {{5, milliseconds(1)}}, 6, ""},
    {"program settings, a fault every ms",
     kProgram,
     {{100000, milliseconds(1)}},
     5011,  // above the limit from the 11th fault (11 ms), gives up at 5.011 s
     "giving up after 5011 errors at 1000.00/sec since 2016-11-02 10:04:05.011 +0000 UTC"},
    {"program settings, a fault every 2 s runs on", kProgram, {{200, seconds(2)}}, 201, ""},
    {"zero options mean 1/sec and 1 s",
     robustly::RunOptions{.RateLimit = 0, .Timeout = nanoseconds(0)},
     {{1000, milliseconds(100)}},
     21,
     "giving up after 21 errors at 10.00/sec since 2016-11-02 10:04:06.1 +0000 UTC"},
    {"faults at the same instant change nothing",
     kOneSecond,
     {{11, milliseconds(1)}, {2000, nanoseconds(0)}},
     2012,
     ""},
    {"a rate below the limit ends the episode",
     kOneSecond,
     {{11, milliseconds(1)}, {1, seconds(2)}, {1000, milliseconds(100)}},
     23,  // the new episode starts at 2.111 s and runs out at 3.111 s
     "giving up after 23 errors at 10.00/sec since 2016-11-02 10:04:07.111 +0000 UTC"},
    {"the 30-second average has no warm-up",
     robustly::RunOptions{.RateLimit = 1, .Timeout = seconds(30)},
     {{100000, milliseconds(1)}},
     30001,
     "giving up after 30001 errors at 1000.00/sec since 2016-11-02 10:04:05.001 +0000 UTC"},
};

TEST_F(Robustly, FaultPatterns) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rza::testing::FakeClock clock(kStart);
    std::vector<nanoseconds> gaps;
    // Expands the pattern: {{11, 1 ms}, {1, 2 s}} gives 12 gaps, so the 13th call returns, and
    // want_calls is the number of faults plus one.
    for (const Segment& s : c.pattern) gaps.insert(gaps.end(), s.n, s.gap);
    size_t calls = 0;
    auto fn = [&] {
      size_t i = calls++;
      // The call whose index equals the number of gaps is the first that does not throw, so it
      // ends Run normally.
      if (i == gaps.size()) return;
      clock.Advance(gaps[i]);
      throw std::runtime_error("fault " + std::to_string(i));
    };
    if (c.give_up.empty()) {
      // Run returns the faults it absorbed: 5 faults then a return means 6 calls and a result of
      // 5.
      EXPECT_EQ(robustly::Run(fn, c.opts, clock), c.want_calls - 1);
    } else {
      try {
        robustly::Run(fn, c.opts, clock);
        ADD_FAILURE() << "Run returned";
      } catch (const rza::core::fault::Fault& f) {
        EXPECT_EQ(f.what(), c.give_up);
      }
    }
    // Checked in both branches: when Run gives up, this proves it stopped right after the fault
    // that crossed the limit and made no further call.
    EXPECT_EQ(calls, static_cast<size_t>(c.want_calls));
  }
}

// A run like the zero-options case (a fault every 100 ms, 21 errors at 10/sec) must print its time
// in the zone set here, with that zone's offset and name.
TEST_F(Robustly, GiveUpTimeIsLocal) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  rza::testing::FakeClock clock(kStart);
  auto fn = [&] {
    clock.Advance(milliseconds(100));
    rza::core::fault::Raise("boom");
  };
  try {
    robustly::Run(fn, std::nullopt, clock);
    ADD_FAILURE() << "Run returned";
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(),
                 "giving up after 21 errors at 10.00/sec since 2016-11-02 11:04:06.1 +0100 CET");
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// noinline keeps each helper as a frame of its own, so its name can be found in the printed stack.
[[gnu::noinline]] void RaiseInHelper() { rza::core::fault::Raise("helper fault"); }
[[gnu::noinline]] int IndexPastEnd() {
  std::vector<int> v{1};
  // at(5) on a one-element vector throws std::out_of_range, whose message names the range check
  // the test looks for.
  return v.at(5);
}
// Converting a JSON string to int throws nlohmann's type error, which is not a rza fault.
[[gnu::noinline]] int JsonTypeError() { return nlohmann::json("text").get<int>(); }

// Each fault is printed with the stack where it was raised, not where the
// runner caught it, whatever kind of exception carried it.
TEST_F(Robustly, PrintsEachFaultWithItsStack) {
  // `value` must appear on the first line of stderr, next to the fault text; `frame` may appear
  // anywhere in the stack after it.
  struct Fault {
    std::function<void()> raise;
    const char* value;
    const char* frame;
  };
  const Fault faults[] = {
      {RaiseInHelper, "helper fault", "RaiseInHelper"},
      {[] { IndexPastEnd(); }, "vector::_M_range_check", "IndexPastEnd"},
      {[] { JsonTypeError(); }, "type must be number", "JsonTypeError"},
  };
  for (const Fault& f : faults) {
    rza::testing::FakeClock clock(kStart);
    int calls = 0;
    ::testing::internal::CaptureStderr();
    int n = robustly::Run(
        [&] {
          // Only the first call raises, so Run absorbs exactly one fault and returns 1.
          if (calls++ == 0) f.raise();
        },
        robustly::RunOptions{.PrintStack = true}, clock);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 1);
    // rfind at position 0 tests for a prefix: the line must start with the fake clock's time and
    // the runner's tag.
    EXPECT_EQ(err.rfind("2016/11/02 10:04:05 [robustly] ", 0), 0u) << err;
    std::string first_line = err.substr(0, err.find('\n'));
    EXPECT_NE(first_line.find(f.value), std::string::npos) << err;
    EXPECT_NE(err.find(f.frame), std::string::npos) << err;
    EXPECT_EQ(err.back(), '\n');
  }
}

TEST_F(Robustly, SilentWithoutPrintStack) {
  rza::testing::FakeClock clock(kStart);
  int calls = 0;
  ::testing::internal::CaptureStderr();
  robustly::Run(
      [&] {
        // Three faults and a return, with no PrintStack, must leave stderr empty.
        if (calls++ < 3) throw std::logic_error("quiet");
      },
      robustly::RunOptions{}, clock);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Robustly, WaitsTheRetryDelayOnItsClock) {
  rza::testing::FakeClock clock(kStart);
  std::atomic<int> calls{0};
  std::atomic<int> result{-1};
  // Run sleeps on the fake clock, so it runs in its own thread while this thread moves time
  // forward.
  std::thread t([&] {
    result = robustly::Run(
        [&] {
          if (calls++ < 2) throw std::runtime_error("again");
        },
        robustly::RunOptions{.RetryDelay = seconds(3)}, clock);
  });
  for (int want = 1; want <= 2; ++want) {
    // Asleep after the fault of call `want`, and not called again before the delay.
    while (calls.load() != want || clock.Sleepers() != 1) std::this_thread::yield();
    clock.Advance(seconds(2));
    // The short real pause lets a runner that woke too early make its next call before the check.
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(calls.load(), want);
    // The total advance now reaches the 3 s delay, so the runner may call again.
    clock.Advance(seconds(1));
  }
  t.join();
  // Two faults and then a return: Run yields 2 after 3 calls.
  EXPECT_EQ(result.load(), 2);
  EXPECT_EQ(calls.load(), 3);
}

}  // namespace
