#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "agents/options/supervisor.h"
#include "support/child.h"

namespace options = rza::agents::options;
using rza::testing::Child;

namespace {

TEST(Supervisor, RecognisedFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    bool child;
    bool streams;
  };
  const Case cases[] = {
      {std::nullopt, false, false}, {"", false, false},          {"1", true, false},
      {"streams:1", true, true},    {"streams:1 ", true, false}, {"streams:2", true, false},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv("__QM_SUPERVISOR", c.value->c_str(), 1);
    } else {
      ::unsetenv("__QM_SUPERVISOR");
    }
    EXPECT_EQ(options::IsSupervisorChild(), c.child) << c.value.value_or("(unset)");
    EXPECT_EQ(options::WantsStreams(), c.streams) << c.value.value_or("(unset)");
  }
  ::unsetenv("__QM_SUPERVISOR");
}

// Closed stream descriptors are taken by a write-only /dev/null before main,
// so nothing the program opens later can get those numbers.
TEST(Supervisor, ClosedStreamDescriptorsAreReserved) {
  Child c({OPTIONS_HELPER, "fds"}, {{"__QM_SUPERVISOR", "streams:1"}});
  auto r = c.Wait();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "child\n3 /dev/null wronly cloexec\n4 /dev/null wronly cloexec\n");
}

TEST(Supervisor, HandedOverStreamsAreLeftAlone) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Child c({OPTIONS_HELPER, "fds"}, {{"__QM_SUPERVISOR", std::nullopt}}, {{3, p[0]}});
  auto r = c.Wait();
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "alone\n3 pipe rdonly inherit\n4 /dev/null wronly cloexec\n");
}

}  // namespace
