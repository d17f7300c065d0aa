/*
 * Checks the single-instance lock from the outside by starting lock_helper (LOCK_HELPER) as a
 * child process against a fresh temporary directory. Each case first arranges the lock directory
 * and lock file, then reads the helper's exit status and output: 0 means it got the lock, 5 means
 * the lock could not be taken, and 1 with a "[FATAL]" line means the directory itself was refused.
 * A helper started with "hold" keeps the lock until its standard input is closed, so a case waits
 * for its "locked" line before starting a rival.
 */
#include "agents/sys/locking/locking.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/child.h"
#include "support/temp_dir.h"

using rza::testing::Child;
namespace fs = std::filesystem;

namespace {

// The exact standard-error text the helper writes whenever it exits with 5.
const std::string kAnother = "another instance appears to be running\n";

class Lock : public ::testing::Test {
 protected:
  // Runs the helper without "hold", so it locks, reports, and exits at once; Wait gathers the
  // status and both output streams.
  static Child::Result Run(const std::string& dir, const std::string& base) {
    return Child({LOCK_HELPER, dir, base}).Wait();
  }

  // Members are initialised in declaration order, so tmp_ must stay above top_ and dir_, which
  // read its path; dir_ is not created here.
  rza::testing::TempDir tmp_;
  std::string top_ = tmp_.Path();
  std::string dir_ = top_ + "/quillmar";
};

TEST_F(Lock, SecondInstanceExitsWith5) {
  // Reading "locked" before going on makes sure the lock is already held when the rival starts.
  Child first({LOCK_HELPER, dir_, "ro_zavur_azereza_7", "hold"});
  ASSERT_EQ(first.ReadLine(), "locked\n");

  auto second = Run(dir_, "ro_zavur_azereza_7");
  EXPECT_EQ(second.code, 5);
  EXPECT_EQ(second.err, kAnother);
  // Standard output carries the lock error's own text, separate from the fixed message on standard
  // error.
  EXPECT_EQ(second.out, "resource temporarily unavailable\n");

  // A different base name means a different lock file, so it does not conflict with the held one.
  auto other_host = Run(dir_, "ro_zavur_azereza_8");
  EXPECT_EQ(other_host.code, 0) << other_host.err;

  // Ending standard input ends the helper's read loop, and with it the lock.
  first.CloseStdin();
  EXPECT_EQ(first.Wait().code, 0) << "the first kept running until told to stop";

  std::string file = dir_ + "/ro_zavur_azereza_7";
  ASSERT_TRUE(fs::exists(file)) << "the lock file stays behind";
  // A lock file the lock creates is left readable by its owner only (0400).
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read);
  // The leftover file does not block anyone once its holder has exited.
  EXPECT_EQ(Run(dir_, "ro_zavur_azereza_7").code, 0) << "and is locked again by the next agent";
}

TEST_F(Lock, ExistingFileKeepsItsModeAndContent) {
  fs::create_directory(dir_);
  // Mode 0755 gives a directory that only its owner may write, which the lock accepts.
  fs::permissions(dir_, fs::perms(0755));
  std::string file = dir_ + "/base";
  std::ofstream(file) << "keep";
  // An existing file must keep mode 0640 and its content; the lock neither resets its mode nor
  // truncates it.
  fs::permissions(file, fs::perms(0640));
  EXPECT_EQ(Run(dir_, "base").code, 0);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0640));
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep");
}

// flock(1) from util-linux speaks the same lock, in both directions.
TEST_F(Lock, FlockFromOutside) {
  const std::string flock = "/usr/bin/flock";
  // Skipped, not failed, when the tool is absent.
  if (::access(flock.c_str(), X_OK) != 0) GTEST_SKIP() << "flock(1) (util-linux) is not installed";
  fs::create_directory(dir_);
  fs::permissions(dir_, fs::perms(0755));
  std::string file = dir_ + "/base";

  // flock takes an exclusive lock on the same file; "exec cat" keeps that lock alive until
  // standard input closes, and "held" shows it has been taken.
  Child holder({flock, "--exclusive", file, "-c", "echo held; exec cat"});
  ASSERT_EQ(holder.ReadLine(), "held\n");
  auto r = Run(dir_, "base");
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err, kAnother);
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait().code, 0);
  EXPECT_EQ(Run(dir_, "base").code, 0);

  Child agent({LOCK_HELPER, dir_, "base", "hold"});
  ASSERT_EQ(agent.ReadLine(), "locked\n");
  // With the agent holding the lock, a non-blocking flock fails and exits with 1.
  EXPECT_EQ(Child({flock, "--nonblock", file, "true"}).Wait().code, 1);
  agent.CloseStdin();
  EXPECT_EQ(agent.Wait().code, 0);
}

TEST_F(Lock, DirectoryThatCannotBeMadeIsFatal) {
  // Because the path runs through a regular file, mkdir fails with "not a directory", and the
  // helper exits with 1.
  std::string file = top_ + "/plain";
  std::ofstream(file) << "x";
  std::string dir = file + "/quillmar";
  auto r = Run(dir, "base");
  EXPECT_EQ(r.code, 1);
  // The pid in the log line varies between runs, so only the fixed pieces around it are searched
  // for.
  EXPECT_NE(r.err.find("[FATAL] pid["), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("] error creating locking directory (" + dir + "): mkdir " + file +
                       ": not a directory\n"),
            std::string::npos)
      << r.err;
}

// A lock directory that others may write is refused before anything in it is
// touched: a link planted there is neither followed nor replaced.
TEST_F(Lock, DirectoryOthersMayWriteIsRefused) {
  struct Case {
    mode_t mode;
    const char* reason;
  };
  // Each mode lets the group or others write, with or without the sticky bit.
  const Case cases[] = {
      {0777, "lock directory mode 0777 lets group or others write"},
      {01777, "lock directory mode 1777 lets group or others write"},
      {0775, "lock directory mode 0775 lets group or others write"},
  };
  for (const Case& c : cases) {
    fs::create_directory(dir_);
    // chmod sets the exact mode, since create_directory's mode depends on the umask.
    ASSERT_EQ(::chmod(dir_.c_str(), c.mode), 0);
    std::string target = top_ + "/target";
    // The planted link points at a path that does not exist, so if the lock followed the link it
    // would create that target.
    fs::create_symlink(target, dir_ + "/base");
    auto r = Run(dir_, "base");
    EXPECT_EQ(r.code, 1) << c.reason;
    EXPECT_NE(r.err.find("error creating locking directory (" + dir_ + "): " + c.reason + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(target));
    // Clears the directory so the next mode starts from scratch.
    fs::remove_all(dir_);
  }
}

TEST_F(Lock, DirectoryOfAnotherUserIsRefused) {
  // Giving the directory to another uid needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  fs::create_directory(dir_);
  fs::permissions(dir_, fs::perms(0755));
  ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  auto r = Run(dir_, "base");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("error creating locking directory (" + dir_ +
                       "): lock directory is owned by uid 65534, not by root\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Lock, LinkInPlaceOfTheFileIsRefused) {
  fs::create_directory(dir_);
  fs::permissions(dir_, fs::perms(0755));
  std::string target = top_ + "/target";
  // The directory itself is acceptable; only the lock file's name is a link.
  fs::create_symlink(target, dir_ + "/base");
  auto r = Run(dir_, "base");
  // The refused open is reported like a busy lock, with exit 5 and the open error on standard
  // output.
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err, kAnother);
  EXPECT_EQ(r.out, "open " + dir_ + "/base: too many levels of symbolic links\n");
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
