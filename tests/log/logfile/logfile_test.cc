// The rotating log file: identity and size checks before each write, backup
// names, pruning, and a writer that keeps going while the file is moved away.

#include "log/logfile/logfile.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "log/logger.h"
#include "support/fake_clock.h"
#include "support/seccomp.h"
#include "support/temp_dir.h"

namespace {
namespace logfile = rza::log::logfile;
namespace fs = std::filesystem;
using rza::testing::FakeClock;
using rza::testing::ReadFile;
using rza::testing::TempDir;
using rza::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// 2024-01-31 15:42:10 UTC.
rza::core::clock::WallTime At(int min, int sec) {
  // Minutes and seconds are relative to the fixed minute: At(42, 10) adds 10 seconds, and At(43,
  // 0) is 50 seconds later than At(42, 10).
  return std::chrono::system_clock::from_time_t(1706715720 + (min - 42) * 60 + sec - 0);
}

// A sorted set, so ElementsAre compares names in sorted order.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class LogfileTest : public ::testing::Test {
 protected:
  // Records a failed open as a test failure and returns the writer, which is null in that case.
  std::unique_ptr<logfile::Writer> Open(logfile::Options opts) {
    auto [w, err] = logfile::Writer::New(path_, opts, clock_);
    EXPECT_FALSE(err) << err.text();
    return std::move(w);
  }
  // A write must take every byte, with no error.
  void Write(logfile::Writer& w, const std::string& s) {
    auto [n, err] = w.Write(s);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(n, s.size());
  }

  TempDir dir_;
  std::string path_ = dir_.Path("agent.log");
  // Every writer starts at this time, so backups made at it get the stamp 20240131.1542.
  FakeClock clock_{At(42, 10)};
};

TEST_F(LogfileTest, CreatesTheFileAtOnceWithMode0640) {
  // A umask of 022 clears no bit of 0640, so the check sees the mode the writer asks for.
  mode_t old = ::umask(022);
  auto w = Open({});
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The file exists before any write and is still empty.
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(LogfileTest, AppendsToAnExistingFile) {
  WriteFile(path_, "old\n");
  auto w = Open({});
  Write(*w, "new\n");
  EXPECT_EQ(ReadFile(path_), "old\nnew\n");
}

TEST_F(LogfileTest, WithoutMaxSizeTheFileGrowsWithoutLimit) {
  // MaxSize 0 turns rotation off even with MaxBackups set: 100 writes of 100 bytes give 10000
  // bytes in one file.
  auto w = Open({.MaxSize = 0, .MaxBackups = 1});
  for (int i = 0; i < 100; ++i) Write(*w, std::string(100, 'x'));
  EXPECT_EQ(fs::file_size(path_), 10000u);
  EXPECT_THAT(Names(dir_.Path()), ElementsAre("agent.log"));
}

TEST_F(LogfileTest, RotatesBeforeTheWriteThatWouldPassMaxSize) {
  // The size is checked before each write: 5 + 5 = 10 is not above 10, while 10 + 1 = 11 is, so
  // the full file becomes a backup first.
  auto w = Open({.MaxSize = 10});
  Write(*w, "12345");
  Write(*w, "67890");  // exactly 10: no rotation
  EXPECT_THAT(Names(dir_.Path()), ElementsAre("agent.log"));
  Write(*w, "a");
  EXPECT_THAT(Names(dir_.Path()), ElementsAre("agent.log", "agent.log.20240131.1542"));
  EXPECT_EQ(ReadFile(dir_.Path("agent.log.20240131.1542")), "1234567890");
  EXPECT_EQ(ReadFile(path_), "a");
}

TEST_F(LogfileTest, AChunkLargerThanMaxSizeGoesToAFreshFileAndTheNextWriteRotatesAgain) {
  auto w = Open({.MaxSize = 10});
  Write(*w, "abc");
  // 3 + 20 is above 10, so "abc" is rotated away, yet the 20-byte chunk is written whole to the
  // fresh file despite the limit.
  Write(*w, std::string(20, 'x'));
  EXPECT_EQ(ReadFile(path_), std::string(20, 'x'));
  EXPECT_EQ(ReadFile(dir_.Path("agent.log.20240131.1542")), "abc");
  // 20 + 1 is above 10 again; within the same minute the second backup gets the suffix .1.
  Write(*w, "d");
  EXPECT_EQ(ReadFile(path_), "d");
  EXPECT_EQ(ReadFile(dir_.Path("agent.log.20240131.1542.1")), std::string(20, 'x'));
}

TEST_F(LogfileTest, RotationsWithinOneMinuteAreNumbered) {
  // With MaxSize 1 every write after the first rotates, and the names go .1542, .1542.1, .1542.2.
  auto w = Open({.MaxSize = 1});
  for (const char* s : {"a", "b", "c", "d"}) Write(*w, s);
  EXPECT_EQ(ReadFile(dir_.Path("agent.log.20240131.1542")), "a");
  EXPECT_EQ(ReadFile(dir_.Path("agent.log.20240131.1542.1")), "b");
  EXPECT_EQ(ReadFile(dir_.Path("agent.log.20240131.1542.2")), "c");
  EXPECT_EQ(ReadFile(path_), "d");
  // A new minute gives a new stamp, and that first backup has no suffix again.
  clock_.SetWall(At(43, 0));
  Write(*w, "e");
  EXPECT_EQ(ReadFile(dir_.Path("agent.log.20240131.1543")), "d");
}

TEST_F(LogfileTest, ARestartWithinTheMinuteContinuesTheNumbering) {
  WriteFile(dir_.Path("agent.log.20240131.1542.3"), "older");
  WriteFile(dir_.Path("agent.log.20240131.1542"), "oldest");
  WriteFile(path_, "x");
  // The next index is one past the highest one present (3, so 4), not the first free one (1).
  auto w = Open({.MaxSize = 1});
  Write(*w, "y");
  EXPECT_EQ(ReadFile(dir_.Path("agent.log.20240131.1542.4")), "x");
  EXPECT_EQ(ReadFile(path_), "y");
}

TEST_F(LogfileTest, PruningKeepsTheNewestBackupsAndNeverTouchesOtherNames) {
  for (const char* b :
       {"20240130.0900", "20240130.1000", "20240131.1000", "20240131.1000.1", "20240131.1000.2"}) {
    WriteFile(dir_.Path(std::string("agent.log.") + b), b);
  }
  for (const char* other : {"agent.log.old", "agent.log.20240131.1000.x", "agent.log.2024013.10000",
                            "agent.log.20240131.1000.", "other.log.20240101.0000"}) {
    WriteFile(dir_.Path(other), "keep");
  }
  WriteFile(path_, "current");
  // 7 + 4 is above 5, so "current" becomes the backup .1542; of the six backups the newest three
  // stay, and the two from the 30th plus the plain 20240131.1000 go.
  auto w = Open({.MaxSize = 5, .MaxBackups = 3});
  Write(*w, "next");
  EXPECT_THAT(
      Names(dir_.Path()),
      UnorderedElementsAreArray(
          {"agent.log", "agent.log.20240131.1000.2", "agent.log.20240131.1000.1",
           "agent.log.20240131.1542", "agent.log.old", "agent.log.20240131.1000.x",
           "agent.log.2024013.10000", "agent.log.20240131.1000.", "other.log.20240101.0000"}));
}

TEST_F(LogfileTest, WithoutMaxBackupsNothingIsDeleted) {
  // Five backups exist before the writer opens.
  for (int i = 0; i < 5; ++i)
    WriteFile(dir_.Path("agent.log.2024013" + std::to_string(i) + ".0000"), "");
  auto w = Open({.MaxSize = 1, .MaxBackups = 0});
  Write(*w, "a");
  // Only this write rotates (1 + 1 > 1), so 5 + 1 backups plus agent.log make 7, and none is
  // removed.
  Write(*w, "b");
  EXPECT_EQ(Names(dir_.Path()).size(), 7u);
}

TEST_F(LogfileTest, PathsWithPatternCharactersStillPrune) {
  // Glob and bracket characters in the directory and file names must be matched literally while
  // listing backups.
  std::string dir = dir_.Path("we[ir]d*dir?");
  fs::create_directory(dir);
  std::string path = dir + "/a[1].log";
  for (const char* b : {"20240101.0000", "20240102.0000", "20240103.0000"}) {
    WriteFile(path + "." + b, b);
  }
  auto [w, err] = logfile::Writer::New(path, {.MaxSize = 1, .MaxBackups = 2}, clock_);
  ASSERT_FALSE(err);
  Write(*w, "a");
  // The second write rotates; of the four backups, the two newest stay (the new .1542 and
  // 20240103).
  Write(*w, "b");
  EXPECT_THAT(Names(dir), UnorderedElementsAreArray(
                              {"a[1].log", "a[1].log.20240103.0000", "a[1].log.20240131.1542"}));
}

TEST_F(LogfileTest, AFileMovedAwayOrRemovedIsReplacedByANewOne) {
  auto w = Open({});
  Write(*w, "one\n");
  // Before each write the path is checked against the open file, so after a rename the next line
  // goes to a new file at the path.
  fs::rename(path_, dir_.Path("moved"));
  Write(*w, "two\n");
  EXPECT_EQ(ReadFile(dir_.Path("moved")), "one\n");
  EXPECT_EQ(ReadFile(path_), "two\n");
  // A removed path is handled the same way: the next write creates the file again.
  fs::remove(path_);
  Write(*w, "three\n");
  EXPECT_EQ(ReadFile(path_), "three\n");
}

TEST_F(LogfileTest, OpenFailuresAreReturnedAndRetriedOnEveryWrite) {
  std::string path = dir_.Path("missing/agent.log");
  auto [w, err] = logfile::Writer::New(path, {}, clock_);
  // New returns no writer, together with the open error.
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(err.text(), "open " + path + ": no such file or directory");

  auto w2 = Open({});
  fs::remove(path_);
  fs::create_directory(path_);  // the path is now a directory: opening fails
  auto [n, err2] = w2->Write("x");
  // A write that cannot open the file takes no bytes and returns the open error.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err2.text(), "open " + path_ + ": is a directory");
  fs::remove(path_);
  // The failure does not stick: once the path is free, the next write reopens it and succeeds.
  Write(*w2, "y");
  EXPECT_EQ(ReadFile(path_), "y");
}

// The descriptor this process holds open on `path`; -1 when none.
int DescriptorOn(const std::string& path) {
  // Each entry is a symlink named by a descriptor number; passing ec keeps an entry that vanishes
  // or cannot be read from throwing.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == path) return std::stoi(e.path().filename().string());
  }
  return -1;
}

// A write the kernel takes nothing of (here a seccomp filter's answer)
// makes no progress: the writer returns a short write naming the file
// instead of trying again for ever, which would also hold the logger's lock
// for ever. Only that line is lost: the next one, where writes work again,
// goes to the same file.
TEST_F(LogfileTest, AWriteThatTakesNothingIsAShortWrite) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter names x86-64 system calls";
#endif
  auto w = Open({});
  Write(*w, "before\n");
  // The filter below refuses write on this descriptor number only.
  const int fd = DescriptorOn(path_);
  ASSERT_GE(fd, 0);
  bool filtered = false;
  // Starts at 1 so that a 0 can only come from the writer.
  size_t n = 1;
  std::string err;
  // The filter binds this thread alone and ends with it.
  std::thread([&] {
    // Installed inside this thread, so the main thread's later writes still reach the file.
    filtered = rza::testing::RefuseSystemCallOn(__NR_write, fd, 0);
    if (!filtered) return;
    auto [wrote, e] = w->Write("lost\n");
    n = wrote;
    err = e.text();
  }).join();
  ASSERT_TRUE(filtered) << "the seccomp filter was refused";
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err, "write " + path_ + ": short write");
  // The writer still holds the same file, so this line lands right after "before".
  Write(*w, "after\n");
  EXPECT_EQ(ReadFile(path_), "before\nafter\n");
}

// Records the operations; a failing rename leaves the file where it is.
class RecordingFs final : public logfile::Fs {
 public:
  // The listing is real so that backup names are found, while Remove and Rename only record; a
  // rotation therefore never moves the file.
  std::vector<std::string> List(const std::string& dir) override {
    return logfile::RealFs().List(dir);
  }
  void Remove(const std::string& path) override { removed.push_back(path); }
  void Rename(const std::string& from, const std::string& to) override {
    renamed.push_back(from + " -> " + to);
  }
  std::vector<std::string> removed, renamed;
};

TEST_F(LogfileTest, AFailedRenameKeepsWritingToTheSameFileAndTriesAgain) {
  RecordingFs rfs;
  auto [w, err] = logfile::Writer::New(path_, {.MaxSize = 3}, clock_, rfs);
  ASSERT_FALSE(err);
  Write(*w, "abc");
  // 3 + 1 is above 3: the rename is tried and recorded, the file stays, and "d" is appended to it.
  Write(*w, "d");
  // A second attempt uses index .1 even though the first backup name was never created.
  Write(*w, "e");
  EXPECT_EQ(ReadFile(path_), "abcde");
  EXPECT_THAT(rfs.renamed, ElementsAre(path_ + " -> " + path_ + ".20240131.1542",
                                       path_ + " -> " + path_ + ".20240131.1542.1"));
}

// Newest first by stamp, then by index compared as a number (10 before 9); a name without a suffix
// counts as index 0.
TEST(LogfileBackups, ListsNewestFirstByStampThenIndex) {
  TempDir dir;
  for (const char* b : {"20240131.1000", "20240131.1000.10", "20240131.1000.9", "20231231.2359",
                        "20240201.0000", "20240131.1000.99999999999999999999"}) {
    WriteFile(dir.Path(std::string("x.") + b), "");
  }
  std::vector<std::string> got;
  for (const auto& b : logfile::ListBackups(dir.Path("x"), logfile::RealFs())) {
    // Prints each entry's stamp and index.
    got.push_back(b.ts + "/" + std::to_string(b.index));
  }
  // An index that does not convert is skipped.
  EXPECT_THAT(got, ElementsAre("20240201.0000/0", "20240131.1000/10", "20240131.1000/9",
                               "20240131.1000/0", "20231231.2359/0"));
}

// A writer logs through a line writer while the file is moved away again and
// again, as logrotate does: every line ends up whole in one of the files.
TEST(LogfileUnderAWriter, NoLineIsLostOrTornWhileTheFileIsMovedAway) {
  TempDir dir;
  std::string path = dir.Path("agent.log");
  auto [w, err] = logfile::Writer::New(path, {});
  ASSERT_FALSE(err);
  // Adapts the writer to the logger's destination and ignores write errors.
  class Dest final : public rza::log::Destination {
   public:
    explicit Dest(std::unique_ptr<logfile::Writer> w) : w_(std::move(w)) {}
    void WriteLine(std::string_view line) override { (void)w_->Write(line); }

   private:
    std::unique_ptr<logfile::Writer> w_;
  };
  rza::log::Logger logger(std::make_unique<Dest>(std::move(w)), 0);
  constexpr int kLines = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) {
      // The index and a letter chosen by i % 26 make each line checkable on its own.
      logger.OutputAt(std::source_location::current(),
                      "line " + std::to_string(i) + " " + std::string(100, 'a' + i % 26));
    }
    done = true;
  });
  int moves = 0;
  // Keep renaming until the writer is done and at least three renames have worked.
  while (!done || moves < 3) {
    std::error_code ec;
    // Fails while the writer has not yet made a new file; ec keeps the failure from throwing, and
    // the loop just tries again a millisecond later.
    fs::rename(path, dir.Path("moved." + std::to_string(moves)), ec);
    if (!ec) ++moves;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.join();
  std::vector<bool> seen(kLines);
  int total = 0;
  // The current file and every moved one together must hold each line exactly once.
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    std::istringstream in(ReadFile(e.path().string()));
    for (std::string line; std::getline(in, line);) {
      int i = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "line %d ", &i), 1) << line;
      ASSERT_TRUE(i >= 0 && i < kLines) << line;
      EXPECT_EQ(line, "line " + std::to_string(i) + " " + std::string(100, 'a' + i % 26));
      EXPECT_FALSE(seen[i]) << line;
      seen[i] = true;
      ++total;
    }
  }
  EXPECT_EQ(total, kLines);
  EXPECT_GE(moves, 3);
}

}  // namespace
