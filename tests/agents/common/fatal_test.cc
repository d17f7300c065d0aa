#include "agents/common/fatal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <string>
#include <utility>

#include "support/child.h"

using rza::testing::Child;

namespace {

// True when `s` starts with the logger's date and time, "2016/11/02 10:04:05 ".
bool HasStamp(const std::string& s) {
  const std::string form = "dddd/dd/dd dd:dd:dd ";
  if (s.size() < form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i])
      return false;
  }
  return true;
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string line;  // after the date and time; "pid[N]" stands for the child's process ID
};

// The FATAL line carries the process ID at every level but DISABLED.
TEST(Fatal, WritesOneLineAndExitsWithTheStatus) {
  const Case cases[] = {
      {{"fatalln", "4", "3", "api-token flag required."},
       3,
       "[FATAL] pid[N] api-token flag required.\n"},
      {{"fatalln", "1", "3", "api-token flag required."},
       3,
       "[FATAL] pid[N] api-token flag required.\n"},
      {{"fatalf", "3", "7"}, 7, "[FATAL] pid[N] code 42 of x\n"},
      {{"fatalf", "6", "4"}, 4, "[FATAL] pid[N] code 42 of x\n"},
      {{"fatalf", "0", "2"}, 2, ""},
      {{"fatalln", "0", "3", "quiet"}, 3, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{FATAL_HELPER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv);
    auto r = child.Wait();
    SCOPED_TRACE(c.args[0] + " level " + c.args[1]);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, c.status);
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    std::string want = c.line;
    want.replace(want.find("pid[N]"), 6, "pid[" + std::to_string(child.pid()) + "]");
    ASSERT_TRUE(HasStamp(r.err)) << r.err;
    EXPECT_EQ(r.err.substr(20), want);
  }
}

TEST(Fatal, SourceLevelShowsTheCaller) {
  Child child({FATAL_HELPER, "fatalln", "7", "5", "where"});
  auto r = child.Wait();
  EXPECT_EQ(r.code, 5);
  ASSERT_TRUE(HasStamp(r.err)) << r.err;
  std::string rest = r.err.substr(20);
  std::string pid = "[FATAL] pid[" + std::to_string(child.pid()) + "] where\n";
  EXPECT_EQ(rest.rfind("fatal_helper.cc:", 0), 0u) << r.err;
  EXPECT_EQ(rest.substr(rest.find(": ") + 2), pid) << r.err;
}

TEST(CatchPanic, FaultEndsTheProcessWith125) {
  struct PanicCase {
    const char* mode;
    const char* value;
    const char* frame;  // where the fault was raised
  };
  const PanicCase cases[] = {
      {"panic", "boom", "RaiseBoom"},
      {"panic-lib", "vector::_M_range_check", "ReadPastEnd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Child child({FATAL_HELPER, c.mode, "3"});
    auto r = child.Wait();
    EXPECT_EQ(r.code, rza::agents::common::kPanicStatus);
    std::string head = "[FATAL] pid[" + std::to_string(child.pid()) + "] PANIC: " + c.value;
    ASSERT_GT(r.err.size(), 20u);
    EXPECT_EQ(r.err.substr(20, head.size()), head) << r.err;
    EXPECT_NE(r.err.find(c.frame), std::string::npos) << r.err;
  }
}

// The line in the helper's source that holds `code`, or 0.
int HelperLine(const std::string& code) {
  std::ifstream in(RZA_SOURCE_DIR "/tests/agents/common/fatal_helper.cc");
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(code) != std::string::npos) return n;
  return 0;
}

// At SOURCE the place shown is the call that raised the fault, not the call
// of the guard. For a library's exception that is the library's own throwing
// call where the compiler inlined it into the caller, else the caller's call.
TEST(CatchPanic, SourceLevelNamesTheFaultingCall) {
  struct PlaceCase {
    const char* mode;
    std::vector<std::string> places;  // any of them
    std::string guard;                // the call of CatchPanic
  };
  const std::string helper = "fatal_helper.cc:";
  const PlaceCase cases[] = {
      {"panic",
       {helper + std::to_string(HelperLine("rza::core::fault::Raise(\"boom\");"))},
       helper + std::to_string(HelperLine("common::CatchPanic([] { RaiseBoom(); })"))},
      {"panic-lib",
       {helper + std::to_string(HelperLine("return v.at(7);")), "stl_vector.h:"},
       helper + std::to_string(HelperLine("common::CatchPanic([] { ReadPastEnd(); })"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Child child({FATAL_HELPER, c.mode, "7"});
    auto r = child.Wait();
    EXPECT_EQ(r.code, rza::agents::common::kPanicStatus);
    ASSERT_TRUE(HasStamp(r.err)) << r.err;
    const std::string rest = r.err.substr(20);
    const std::string tail = ": [FATAL] pid[" + std::to_string(child.pid()) + "] PANIC: ";
    const size_t colon = rest.find(tail);
    ASSERT_NE(colon, std::string::npos) << r.err;
    const std::string place = rest.substr(0, colon);
    EXPECT_NE(place, c.guard);
    bool named = false;
    for (const auto& p : c.places)
      named = named || place == p || (p.back() == ':' && place.starts_with(p));
    EXPECT_TRUE(named) << place;
  }
}

TEST(CatchPanic, NothingWhenTheEntryReturns) {
  Child child({FATAL_HELPER, "returns", "4"});
  auto r = child.Wait();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "returned\n");
  EXPECT_EQ(r.err, "");
}

// Standard error is a pipe that nobody reads: writing the FATAL line blocks,
// and the watchdog (shortened to 300 ms in the helper) ends the process.
TEST(Fatal, WatchdogEndsABlockedExit) {
  auto start = std::chrono::steady_clock::now();
  Child child({FATAL_HELPER, "stuck", "4", "6"});
  auto r = child.Wait(std::chrono::seconds(5), Child::Output::kLeftUnread);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 6);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

}  // namespace
