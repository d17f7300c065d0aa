/*
 * Drives ErrLogger::Update through table-driven sequences on a FakeClock. At each step the test
 * checks whether the error counts as new and which line, if any, reached stderr. The cases cover
 * sticky against non-sticky memory after a success, repeats limited by the interval, changed text,
 * interval zero repeating at DEBUG, empty text, and errors known by a code rather than their
 * message.
 */
#include "agents/common/errlogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "support/fake_clock.h"

namespace common = rza::agents::common;
using rza::core::errors::Error;
using std::chrono::seconds;

namespace {

struct Step {
  std::optional<std::string> err;  // none: a success
  seconds wait;                    // time that passes before the step
  bool want_new;
  std::string want_line;  // "[WARN] ...", "[DEBUG] ..." or "" for nothing
};

// prefix, interval and sticky are passed to the ErrLogger constructor in that order.
struct Case {
  const char* name;
  std::string prefix;
  seconds interval;
  bool sticky;
  std::vector<Step> steps;
};

// Steps in a case run in order on one logger. Comparing the first two cases, a success forgets the
// error only when the logger is not sticky, so the final A is new only there. After 601 s, past a
// 600 s interval, a repeat is written again at WARN but still not counted as new.
const Case kCases[] = {
    {"sticky, 600 s",
     "ConnectToDB:",
     seconds(600),
     true,
     {{"A", seconds(0), true, "[WARN] ConnectToDB: A"},
      {"A", seconds(0), false, ""},
      {"A", seconds(601), false, "[WARN] ConnectToDB: A"},
      {std::nullopt, seconds(0), false, ""},
      {"A", seconds(0), false, ""}}},
    {"not sticky, 600 s",
     "ConnectToDB:",
     seconds(600),
     false,
     {{"A", seconds(0), true, "[WARN] ConnectToDB: A"},
      {"A", seconds(0), false, ""},
      {"A", seconds(601), false, "[WARN] ConnectToDB: A"},
      {std::nullopt, seconds(0), false, ""},
      {"A", seconds(0), true, "[WARN] ConnectToDB: A"}}},
    {"a changed error is new",
     "",
     seconds(3600),
     false,
     {{"A", seconds(0), true, "[WARN] A"}, {"B", seconds(1), true, "[WARN] B"}}},
    {"interval 0 repeats at DEBUG",
     "p",
     seconds(0),
     false,
     {{"A", seconds(0), true, "[WARN] p A"},
      {"A", seconds(0), false, "[DEBUG] p A"},
      {"A", seconds(999), false, "[DEBUG] p A"}}},
    {"an empty error text is never new",
     "",
     seconds(600),
     false,
     {{"", seconds(0), false, "[WARN] "},
      {"", seconds(10), false, ""},
      {"", seconds(600), false, "[WARN] "}}},
};

TEST(ErrLogger, Sequences) {
  // DEBUG is needed to see the interval-zero repeats; the level is set back to INFO at the end.
  rza::log::SetLevel(rza::log::DEBUG);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rza::testing::FakeClock clock;
    auto logger = common::ErrLogger(c.prefix, c.interval, c.sticky, clock);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(i);
      clock.Advance(s.wait);
      ::testing::internal::CaptureStderr();
      // A missing text stands for success, sent as a default Error.
      bool got = logger.Update(s.err ? Error(*s.err) : Error());
      std::string out = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(got, s.want_new);
      if (s.want_line.empty()) {
        EXPECT_EQ(out, "");
      } else {
        // After the date, time and level comes the prefix and the message.
        std::string level = s.want_line.substr(0, s.want_line.find(']') + 1);
        std::string text = s.want_line.substr(level.size() + 1);
        EXPECT_NE(out.find(level + " pid["), std::string::npos) << out;
        // Compares everything after the "] " that closes "pid[N]" with the expected text.
        EXPECT_EQ(out.substr(out.find("] ", out.find("pid[")) + 2), text + "\n") << out;
      }
    }
  }
  rza::log::SetLevel(rza::log::INFO);
}

TEST(ErrLogger, CodedErrorsAreKnownByTheirCode) {
  rza::testing::FakeClock clock;
  auto logger = common::ErrLogger("x", seconds(600), false, clock);
  ::testing::internal::CaptureStderr();
  // The code decides novelty: the same code with new text is not new, while a new code is new even
  // with the same text.
  EXPECT_TRUE(logger.Update(Error("timeout after 1s"), "E1"));
  EXPECT_FALSE(logger.Update(Error("timeout after 2s"), "E1"));
  EXPECT_TRUE(logger.Update(Error("timeout after 2s"), "E2"));
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("x timeout after 1s\n"), std::string::npos) << out;
  EXPECT_NE(out.find("x timeout after 2s\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("E1"), std::string::npos) << "the line carries the message, not the code";
}

}  // namespace
