// The stream copier: lines of a foreign stream copied into the log.

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "log/log.h"
#include "log_fixture.h"

namespace {
namespace log = rza::log;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StreamTest : public log::testing::LogFileFixture {
 protected:
  // Feeds `data` through a pipe to a copier and waits until it ends.
  void Copy(int level, const std::string& data, const std::string& prefix) {
    // The copier reads the read end; the feeder thread writes and then closes the write end.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The handle returned here is what Wait later blocks on.
    auto h = log::WriteStream(level, p[0], prefix);
    std::thread feeder([&] {
      size_t off = 0;
      while (off < data.size()) {
        // At most 7000 bytes per write, so long lines reach the reader in several pieces.
        ssize_t n = ::write(p[1], data.data() + off, std::min<size_t>(data.size() - off, 7000));
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::close(p[1]);
    });
    feeder.join();
    // Closing the write end gave the copier end of stream; Wait returns once it has copied
    // everything.
    h.Wait();
    ::close(p[0]);
  }
  std::string Pid() { return "pid[" + std::to_string(::getpid()) + "]"; }
};

TEST_F(StreamTest, CopiesLinesWithThePrefixAtTheLevel) {
  log::SetLevel(log::WARN);
  // "\r\n" loses the carriage return too, an empty line still gives a line, and a last line
  // without a break is copied at end of stream.
  Copy(log::WARN, "one\r\ntwo\n\nlast without break", "(stdout)");
  // The prefix takes the place of the process ID tag and is followed by two blanks.
  EXPECT_THAT(Messages(), ElementsAre("[WARN] (stdout)  one", "[WARN] (stdout)  two",
                                      "[WARN] (stdout)  ", "[WARN] (stdout)  last without break"));
}

TEST_F(StreamTest, AnEmptyPrefixAddsNoBlanks) {
  Copy(log::WARN, "x\n", "");
  // With no prefix the process ID tag comes back, followed by one blank.
  EXPECT_THAT(Messages(), ElementsAre("[WARN] " + Pid() + " x"));
}

TEST_F(StreamTest, LinesBelowTheLevelAreReadAndDropped) {
  log::SetLevel(log::ERROR);
  Copy(log::WARN, "a\nb\n", "(stderr)");
  // The copier still reads both lines, but at ERROR a WARN line is dropped.
  EXPECT_EQ(Contents(), "");
}

TEST_F(StreamTest, AStreamThatSimplyEndsWritesNothing) {
  Copy(log::WARN, "", "(stdout)");
  EXPECT_EQ(Contents(), "");
}

TEST_F(StreamTest, ALongestLineFitsAndALongerOneIsAnErrorAfterWhichReadingGoesOn) {
  log::SetLevel(log::WARN);
  // 65535 bytes plus the line break make 65536, the most that fits.
  std::string fits(65535, 'f');
  Copy(log::WARN, fits + "\n" + std::string(70000, 'x'), "(stdout)");
  // The reader that failed had buffered 64 KiB of the long line; they are lost.
  EXPECT_THAT(Messages(),
              ElementsAre("[WARN] (stdout)  " + fits,
                          "[ERROR] error in log stream scanner: line longer than 65536 bytes",
                          "[WARN] (stdout)  " + std::string(70000 - 65536, 'x')));
}

TEST_F(StreamTest, SixErrorsInARowEndTheCopier) {
  log::SetLevel(log::WARN);
  // A directory opens for reading, but every read on it fails with "Is a directory".
  int fd = ::open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY);  // every read fails
  ASSERT_GE(fd, 0);
  log::WriteStream(log::WARN, fd, "(stderr)").Wait();
  ::close(fd);
  // Five errors are logged as scanner errors, and the sixth ends the copier with a different
  // message.
  std::vector<std::string> want(5,
                                "[ERROR] error in log stream scanner: read error: Is a directory");
  want.push_back("[ERROR] too many errors reading stream: read error: Is a directory");
  EXPECT_EQ(Messages(), want);
}

TEST_F(StreamTest, ALineReadResetsTheErrorCount) {
  log::SetLevel(log::WARN);
  std::string data;
  // Each 65536-byte line is one too long once its break is counted, but "ok" follows it, so the
  // errors never come six in a row.
  for (int i = 0; i < 6; ++i) data += std::string(65536, 'x') + "\nok\n";
  Copy(log::WARN, data, "");
  auto msgs = Messages();
  ASSERT_FALSE(msgs.empty());
  int errors = 0;
  for (const auto& m : msgs) {
    EXPECT_EQ(m.find("too many"), std::string::npos);
    if (m.find("line longer") != std::string::npos) ++errors;
  }
  // All six errors are reported, and none of them ends the copier.
  EXPECT_EQ(errors, 6);
}

}  // namespace
