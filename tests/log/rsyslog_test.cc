// The syslog client against a real rsyslogd, started by the test in the
// foreground on a socket of its own: the daemon must parse our messages into
// the priority, tag, process ID and text we meant.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "log/log.h"
#include "support/temp_dir.h"

// Handed to posix_spawn so the daemon inherits the test's environment.
extern char** environ;

namespace {
namespace log = rza::log;
using rza::testing::ReadFile;
using rza::testing::TempDir;
using rza::testing::WriteFile;

constexpr char kRsyslogd[] = "/usr/sbin/rsyslogd";

// Runs a daemon configured inside the temporary directory for as long as the object lives; the
// directory must outlive it.
class Rsyslogd {
 public:
  explicit Rsyslogd(const TempDir& dir) : dir_(dir) {
    // The system socket is turned off in favour of our own, and every message is written to
    // out.log as priority|tag|process ID|text, one per line.
    WriteFile(dir.Path("rsyslog.conf"), "global(workDirectory=\"" + dir.Path() + "\")\n" +
                                            "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                                            "input(type=\"imuxsock\" Socket=\"" +
                                            socket() + "\")\n" +
                                            "template(name=\"raw\" type=\"string\" "
                                            "string=\"%pri%|%syslogtag%|%procid%|%msg%\\n\")\n"
                                            "*.* action(type=\"omfile\" file=\"" +
                                            out() + "\" template=\"raw\")\n");
    std::string conf = dir.Path("rsyslog.conf"), pidfile = dir.Path("rsyslogd.pid");
    // Staying in the foreground keeps the spawned process the daemon itself, so kill and waitpid
    // in the destructor reach it.
    const char* argv[] = {kRsyslogd, "-n", "-f", conf.c_str(), "-i", pidfile.c_str(), nullptr};
    if (::posix_spawn(&pid_, kRsyslogd, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      // A failed spawn leaves pid_ at -1, so Ready returns false at once and the destructor sends
      // no signal.
      pid_ = -1;
    }
  }
  ~Rsyslogd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits until the daemon listens (at most 10 seconds).
  bool Ready() const {
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      struct stat st;
      // The path turning into a socket means the daemon has bound it.
      if (::stat(socket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // What the daemon wrote once it holds `lines` lines (at most 10 seconds).
  std::string Output(int lines) const {
    std::string got;
    for (int i = 0; i < 200; ++i) {
      got = ReadFile(out());
      // Stops polling as soon as the file holds enough lines.
      if (std::count(got.begin(), got.end(), '\n') >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }

  std::string socket() const { return dir_.Path("log.sock"); }
  std::string out() const { return dir_.Path("out.log"); }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
};

TEST(Rsyslog, ParsesOurMessages) {
  if (::access(kRsyslogd, X_OK) != 0) {
    GTEST_SKIP() << "rsyslogd is not installed (scripts/deps/log.txt installs it)";
  }
  TempDir dir("rza-rsyslog");
  Rsyslogd daemon(dir);
  ASSERT_TRUE(daemon.Ready()) << "rsyslogd did not start";
  const std::string sock = daemon.socket();
  std::vector<std::string_view> paths = {sock};
  // UseSyslog returns an empty error on success.
  ASSERT_FALSE(log::UseSyslog("ro_zavur_azereza_7", paths));
  log::SetLevel(log::INFO);
  log::Printf("hello {}", "world");
  // Source locations must survive the trip through the daemon.
  log::SetLevel(log::SOURCE);
  const int line = __LINE__ + 1;
  log::Warn("with ", "location");
  log::SetLevel(log::INFO);
  const std::string pid = std::to_string(::getpid());
  // Both lines arrive with priority 6, and the tag carries the process ID in brackets; the text
  // keeps its leading blank and is the file form without the date and time.
  EXPECT_EQ(daemon.Output(2), "6|ro_zavur_azereza_7[" + pid + "]:|" + pid + "| [INFO] pid[" + pid +
                                  "] hello world\n" + "6|ro_zavur_azereza_7[" + pid + "]:|" + pid +
                                  "| rsyslog_test.cc:" + std::to_string(line) + ": [WARN] pid[" +
                                  pid + "] with location\n");
}

}  // namespace
