/*
 * Tests how a process tells from the __QM_SUPERVISOR variable that it is a supervisor's child, and
 * how it treats descriptors 3 and 4, which carry the supervisor's streams. Each test starts the
 * options helper through Child with a chosen environment and descriptor map, then compares what
 * the helper printed or logged. The Streams fixture fills two pipes, closes their write ends and
 * hands the read ends over as 3 and 4, so the helper's copiers read the whole text and then reach
 * end of file. Count tallies matches in the helper's log.
 */
#include <fcntl.h>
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
  // Only "1" and an exact "streams:1" count as a child that wants streams. "streams:1 " with a
  // trailing space and "streams:2" still count as a child but want no streams. Unset and empty
  // mean neither.
  const Case cases[] = {
      {std::nullopt, false, false}, {"", false, false},          {"1", true, false},
      {"streams:1", true, true},    {"streams:1 ", true, false}, {"streams:2", true, false},
  };
  for (const Case& c : cases) {
    // setenv with overwrite 1 replaces the previous case's value, so each case sees only its own
    // setting.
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
  // Child hands over no descriptors here, so 3 and 4 start closed and the helper finds both taken
  // by the reserved write-only /dev/null.
  EXPECT_EQ(r.out, "child\n3 /dev/null wronly cloexec\n4 /dev/null wronly cloexec\n");
}

TEST(Supervisor, HandedOverStreamsAreLeftAlone) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // std::nullopt removes the variable, so the helper prints "alone". The read end arrives as 3
  // without close-on-exec, while 4 is still reserved even with no supervisor.
  Child c({OPTIONS_HELPER, "fds"}, {{"__QM_SUPERVISOR", std::nullopt}}, {{3, p[0]}});
  auto r = c.Wait();
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "alone\n3 pipe rdonly inherit\n4 /dev/null wronly cloexec\n");
}

// The lines of `text` that contain `part`.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // Searching again from at + 1 counts every occurrence, overlapping ones included. For example,
  // Count("a\nb\n", "\n") is 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_CLOEXEC keeps these pipes out of the child except where Run maps them onto 3 and 4.
    ASSERT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    for (int fd : {out_[0], out_[1], err_[0], err_[1]})
      if (fd >= 0) ::close(fd);
  }
  // Writes what the supervisor's child printed, and ends both streams.
  void Supervise(const std::string& out, const std::string& err) {
    ASSERT_EQ(::write(out_[1], out.data(), out.size()), static_cast<ssize_t>(out.size()));
    ASSERT_EQ(::write(err_[1], err.data(), err.size()), static_cast<ssize_t>(err.size()));
    ::close(out_[1]);
    ::close(err_[1]);
    // -1 marks the write ends as already closed, so TearDown does not close them a second time.
    out_[1] = err_[1] = -1;
  }
  Child::Result Run(const std::optional<std::string>& value) {
    // out_[0] becomes descriptor 3 and err_[0] becomes 4, the two streams the helper copies.
    return Child({OPTIONS_HELPER, "streams"}, {{"__QM_SUPERVISOR", value}},
                 {{3, out_[0]}, {4, err_[0]}})
        .Wait();
  }
  int out_[2] = {-1, -1}, err_[2] = {-1, -1};
};

TEST_F(Streams, CopiedAtWarnWithTheirNames) {
  // The \r before \n is dropped, and the unterminated "world" still ends up as a line. With "oops"
  // that makes three log lines, each at WARN.
  Supervise("hello\r\nworld", "oops\n");
  auto r = Run("streams:1");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Count(r.err, "\n"), 3) << r.err;
  EXPECT_EQ(Count(r.err, "] (stdout)  hello\n"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "] (stdout)  world\n"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "] (stderr)  oops\n"), 1) << r.err;
  EXPECT_EQ(Count(r.err, " [WARN] pid["), 3) << r.err;
}

TEST_F(Streams, NotCopiedUnlessAsked) {
  Supervise("hello\n", "oops\n");
  for (const char* value : {"1", ""}) {
    // Neither value asks for streams, so the helper logs nothing even though both pipes hold text.
    auto r = Run(std::string(value));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "") << value;
  }
}

// Without streams from the supervisor the copiers read the reserved
// placeholders: every read fails, and each copier gives up after its errors.
TEST(StreamsMissing, ReportedAndGivenUp) {
  // No descriptor map is given, so 3 and 4 are the reserved write-only /dev/null and every read
  // fails.
  Child c({OPTIONS_HELPER, "streams"}, {{"__QM_SUPERVISOR", "streams:1"}});
  auto r = c.Wait();
  EXPECT_EQ(r.code, 0);
  // Twelve errors are ten scanner errors plus two give-up lines: five failed reads per copier,
  // then one give-up line from each.
  EXPECT_EQ(Count(r.err, "[ERROR] pid["), 12) << r.err;
  EXPECT_EQ(Count(r.err, "error in log stream scanner: "), 10) << r.err;
  EXPECT_EQ(Count(r.err, "too many errors reading stream: "), 2) << r.err;
}

}  // namespace
