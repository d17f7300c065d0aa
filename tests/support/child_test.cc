// The child process helper the end-to-end and sandbox tests rest on.

#include "support/child.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rza::testing::Child;
using namespace std::chrono_literals;

// A child that writes far more than a pipe holds before it ends (a failing
// sandboxed test printing a long log) must still be seen to end, with all
// it wrote, rather than block on the write until the time limit.
TEST(ChildTest, WaitCollectsMoreOutputThanAPipeHolds) {
  struct Case {
    const char* name;
    const char* script;
    size_t out, err;
  };
  const Case cases[] = {
      {"stdout", "head -c 300000 /dev/zero | tr '\\0' o", 300000, 0},
      {"stderr", "head -c 300000 /dev/zero | tr '\\0' e >&2", 0, 300000},
      {"both", "head -c 200000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2",
       200000, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child({"/bin/sh", "-c", c.script});
    auto r = child.Wait(60s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited && r.code == 0) << r.code << " " << r.signal;
    EXPECT_EQ(r.out, std::string(c.out, 'o'));
    EXPECT_EQ(r.err, std::string(c.err, 'e'));
  }
}

// What a line read left unread comes back with the rest of the output.
TEST(ChildTest, WaitKeepsWhatReadLineLeft) {
  Child child({"/bin/sh", "-c", "printf 'one\\ntwo\\nthree'; echo four >&2"});
  EXPECT_EQ(child.ReadLine(10s), "one\n");
  auto r = child.Wait(60s);
  EXPECT_TRUE(r.exited && r.code == 0);
  EXPECT_EQ(r.out, "two\nthree");
  EXPECT_EQ(r.err, "four\n");
}

// Past the limit the child is killed and what it wrote is still there.
TEST(ChildTest, WaitKillsAtTheLimit) {
  Child child({"/bin/sh", "-c", "echo started; exec sleep 60"});
  EXPECT_EQ(child.ReadLine(10s), "started\n");
  auto r = child.Wait(200ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
}

}  // namespace
