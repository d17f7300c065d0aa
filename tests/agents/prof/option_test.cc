// The option form and every error of the profile upload task.

#include "agents/prof/option.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/prof/heap.h"
#include "agents/prof/sigprof.h"
#include "prof_fixture.h"

namespace rza::agents::prof {
namespace {
using ::testing::ElementsAre;

// One row of the parse table. The error is "" for options that must parse; only those rows use the
// type and the interval in nanoseconds.
struct OptionCase {
  const char* option;
  const char* error;  // "" when it parses
  const char* type = "";
  int64_t interval_ns = 0;
};

// The option is split at a single slash, and the text after it is read as a duration. The type is
// not checked here, so "mem" and even an empty type parse. For example, "block/1m30s" gives 90
// seconds, 90'000'000'000 ns.
TEST(ParseOption, FormsAndErrors) {
  const OptionCase cases[] = {
      {"cpu/30s", "", "cpu", 30'000'000'000},
      {"heap/1m", "", "heap", 60'000'000'000},
      {"block/1m30s", "", "block", 90'000'000'000},
      {"goroutine/1.5h", "", "goroutine", 5'400'000'000'000},
      {"threadcreate/250ms", "", "threadcreate", 250'000'000},
      {"mem/1m", "", "mem", 60'000'000'000},  // the type is checked by the task
      {"/1s", "", "", 1'000'000'000},
      {"heap", "prof: option 'heap' isn't type/duration"},
      {"", "prof: option '' isn't type/duration"},
      {"heap/1m/x", "prof: option 'heap/1m/x' isn't type/duration"},
      {"heap//1m", "prof: option 'heap//1m' isn't type/duration"},
      {"heap/soon", "prof: bad duration in option 'heap/soon': time: invalid duration \"soon\""},
      {"heap/", "prof: bad duration in option 'heap/': time: invalid duration \"\""},
      {"heap/10", "prof: bad duration in option 'heap/10': time: missing unit in duration \"10\""},
      {"cpu/3d",
       "prof: bad duration in option 'cpu/3d': time: unknown unit \"d\" in duration \"3d\""},
      {"cpu/0", "prof: bad duration in option 'cpu/0': interval must be positive"},
      {"cpu/0s", "prof: bad duration in option 'cpu/0s': interval must be positive"},
      {"cpu/-30s", "prof: bad duration in option 'cpu/-30s': interval must be positive"},
  };
  for (const auto& c : cases) {
    auto [req, err] = ParseOption(c.option);
    // Rows that expect an error check only the error text, and their type and interval fields stay
    // at their defaults.
    if (*c.error != '\0') {
      EXPECT_EQ(err.text(), c.error) << c.option;
      continue;
    }
    ASSERT_FALSE(err) << c.option << ": " << err.text();
    EXPECT_EQ(req.type, c.type) << c.option;
    EXPECT_EQ(req.interval_ns, c.interval_ns) << c.option;
  }
}

using RunErrors = testing::LogFixture;

// An option error ends the task at once, before its first line.
TEST_F(RunErrors, OptionErrorsAreReturnedWithoutALine) {
  // All four options fail to parse, including "heap/0s", whose zero interval is refused.
  for (const char* option : {"heap", "heap/1m/x", "heap/soon", "heap/0s"}) {
    testing::TaskRun run(option);
    EXPECT_THAT(run.Result().text(), ::testing::StartsWith("prof: ")) << option;
  }
  // Messages gathers the lines of all four runs, so none of them wrote a line.
  EXPECT_THAT(Messages(), ::testing::IsEmpty());
}

TEST_F(RunErrors, AnUnknownTypeIsRefusedAfterTheFirstLine) {
  // The heap rate is read first, and it must be unchanged after the run: an unknown type is
  // refused before any rate is set.
  const int64_t heap_rate = heap::Rate();
  testing::TaskRun run("mem/1m");
  EXPECT_EQ(run.Result().text(), "prof: bad profile type in option 'mem/1m'");
  EXPECT_THAT(Messages(), ElementsAre("INFO will send mem profile every 1m0s"));
  EXPECT_EQ(run.Count(), 0u);
  EXPECT_EQ(heap::Rate(), heap_rate);
}

TEST_F(RunErrors, ACpuProfileThatCannotStartEndsTheTask) {
  // Starting CPU sampling here takes the only slot, so the task's own start fails. StopCpu after
  // Result frees the slot again.
  ASSERT_FALSE(sigprof::StartCpu());  // someone else samples already
  testing::TaskRun run("cpu/30s");
  auto err = run.Result();
  sigprof::StopCpu();
  EXPECT_EQ(err.text(), "prof: error starting CPU profile: cpu profiling already in use");
  EXPECT_THAT(Messages(), ElementsAre("INFO will send cpu profile every 30s"));
}

}  // namespace
}  // namespace rza::agents::prof
