// The inter-agent link over real Unix sockets, with plain socket clients.

#include "agents/common/link.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "../metricagent/stderr_capture.h"
#include "agents/checkin/state.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace common = rza::agents::common;
namespace chan = rza::core::chan;
using namespace std::chrono_literals;

namespace {

// A plain client socket; -1 when it could not connect.
int Connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The address is zeroed first and one byte is kept back, so the path always ends in a NUL and
  // longer paths are cut short.
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectWhenReady(const std::string& path) {
  // Tries 500 times, 10 ms apart (about five seconds), since the link may not be listening yet
  // when ConnectAgents returns.
  for (int i = 0; i < 500; ++i) {
    if (int fd = Connect(path); fd >= 0) return fd;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

void Send(int fd, std::string_view s) {
  // A failed ASSERT here returns only from Send; the calling test carries on.
  ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size()));
}

// Events that handlers report, in order.
struct Events {
  chan::Chan<std::string> ch{100};
  std::string Next() {
    std::string e;
    if (ch.TakeFor(e, 10s) != chan::Status::kOk) return "<none>";
    return e;
  }
};

// A handler that reports what it reads and how its connection ended, then
// returns `code`, or 1 once it has read "done".
common::CommFunc Reader(Events& ev, std::string name, common::CommFuncExitcode code = 0) {
  // Captures ev by reference, so the Events must outlive the link. Each read is handled as one
  // message, so "done" and "stop" must arrive in a single read.
  return [&ev, name, code](const std::shared_ptr<common::UnixConn>& conn, chan::Latch&) {
    char buf[64];
    for (;;) {
      auto [n, err] = conn->Read(buf, sizeof buf);
      if (err || n == 0) {
        ev.ch.Put(name + " end: " + (err ? err.text() : "EOF"));
        return code;
      }
      std::string got(buf, n);
      ev.ch.Put(name + " read " + got);
      if (got == "done") return common::kCommDone;
      if (got == "stop") return common::CommFuncExitcode{2};
    }
  };
}

bool WaitClosed(chan::Chan<bool>& c) {
  bool v;
  // True only if the channel closes within 10 s; a value arriving instead counts as false.
  return c.TakeFor(v, 10s) == chan::Status::kClosed;
}

TEST(Link, NoHandlersStartsNothing) {
  rza::testing::TempDir dir;
  auto h = common::ConnectAgents(dir.Path("run/ipc"), "", false, nullptr, {});
  bool v;
  // With no handlers the completion channel is closed at once and the socket's directory is never
  // created.
  EXPECT_EQ(h.exitCompleted->TryTake(v), chan::Status::kClosed);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("run")));
}

TEST(Link, SocketIsPrivateAndReplacesALeftover) {
  rza::testing::TempDir dir;
  // A zero umask means the modes checked below come from the link alone; the old mask is restored
  // afterwards.
  mode_t old = ::umask(0);
  for (std::string path : {dir.Path("new/run/ipc"), dir.Path("ipc")}) {
    SCOPED_TRACE(path);
    // A regular file put at the socket path shows that a leftover is replaced.
    if (path == dir.Path("ipc")) rza::testing::WriteFile(path, "left over");
    Events ev;
    auto h = common::ConnectAgents(path, "", false, nullptr, {Reader(ev, "h")});
    int c = ConnectWhenReady(path);
    ASSERT_GE(c, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    if (path != dir.Path("ipc")) {
      ASSERT_EQ(::stat(dir.Path("new/run").c_str(), &st), 0);
      // Parent directories the link created get 0755.
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    h.exitRequest->Close();
    EXPECT_TRUE(WaitClosed(*h.exitCompleted));
    ::close(c);
  }
  ::umask(old);
}

TEST(Link, ANewPeerReplacesTheOld) {
  rza::testing::TempDir dir;
  std::string path = dir.Path("ipc");
  Events ev;
  auto h = common::ConnectAgents(path, "linkTest", false, nullptr, {Reader(ev, "h")});
  int c1 = ConnectWhenReady(path);
  Send(c1, "one");
  EXPECT_EQ(ev.Next(), "h read one");
  // Connect suffices because the link is already listening. The new peer makes the link close the
  // first connection, which ends the handler's read before it runs again for c2.
  int c2 = Connect(path);
  ASSERT_GE(c2, 0);
  EXPECT_EQ(ev.Next(), "h end: read unix " + path + "->: use of closed network connection");
  Send(c2, "two");
  EXPECT_EQ(ev.Next(), "h read two");
  // The old peer sees its connection closed.
  char b;
  // A read of 0 bytes is end of file: the link has closed the old peer.
  EXPECT_EQ(::read(c1, &b, 1), 0);
  bool found = false;
  for (const auto& t : rza::agents::checkin::Tasks()) {
    if (t.Name == "linkTest") {
      found = true;
      EXPECT_EQ(t.Status, "OK");
    }
  }
  EXPECT_TRUE(found);
  h.exitRequest->Close();
  // Stopping the link closes the live connection the same way, which wakes the handler's read.
  EXPECT_EQ(ev.Next(), "h end: read unix " + path + "->: use of closed network connection");
  EXPECT_TRUE(WaitClosed(*h.exitCompleted));
  ::close(c1);
  ::close(c2);
}

TEST(Link, AHandlerDoneForGoodIsNotRunAgain) {
  rza::testing::TempDir dir;
  std::string path = dir.Path("ipc");
  Events ev;
  auto h = common::ConnectAgents(path, "", false, nullptr, {Reader(ev, "a"), Reader(ev, "b")});
  int c1 = ConnectWhenReady(path);
  Send(c1, "done");
  // Either handler may read first, so the events are compared as a set; after the first returns
  // kCommDone, the second "done" reaches the remaining one.
  std::set<std::string> got = {ev.Next()};
  Send(c1, "done");
  got.insert(ev.Next());
  EXPECT_EQ(got, (std::set<std::string>{"a read done", "b read done"}))
      << "one handler read each; both finished for good";
  // The last handler finishing for good stops the link.
  EXPECT_TRUE(WaitClosed(*h.exitCompleted));
  ::close(c1);
}

TEST(Link, RestartRunsTheRemainingHandlersOnTheNextPeer) {
  rza::testing::TempDir dir;
  std::string path = dir.Path("ipc");
  Events ev;
  std::atomic<int> runs_a{0};
  // Counts its runs and finishes for good at once; runs_a staying at 1 shows it is not started for
  // the second peer.
  common::CommFunc once = [&](const std::shared_ptr<common::UnixConn>&, chan::Latch&) {
    ++runs_a;
    return common::kCommDone;
  };
  auto h = common::ConnectAgents(path, "", false, nullptr, {once, Reader(ev, "b")});
  int c1 = ConnectWhenReady(path);
  Send(c1, "x");
  EXPECT_EQ(ev.Next(), "b read x");
  ::close(c1);
  EXPECT_EQ(ev.Next(), "b end: EOF");
  int c2 = Connect(path);
  Send(c2, "y");
  EXPECT_EQ(ev.Next(), "b read y");
  EXPECT_EQ(runs_a.load(), 1);
  // Any other code stops the link.
  Send(c2, "stop");
  EXPECT_EQ(ev.Next(), "b read stop");
  EXPECT_TRUE(WaitClosed(*h.exitCompleted));
  ::close(c2);
}

TEST(Link, StopWakesABlockedReadAndWaitsForTheHandler) {
  rza::testing::TempDir dir;
  std::string path = dir.Path("ipc");
  std::atomic<bool> returned{false};
  Events ev;
  // Blocks in Read until the link closes the connection on stop. By then the restart latch is
  // closed, and the 50 ms sleep checks that completion waits for the handler to return.
  common::CommFunc slow = [&](const std::shared_ptr<common::UnixConn>& conn, chan::Latch& restart) {
    ev.ch.Put("reading");
    char b;
    (void)conn->Read(&b, 1);  // only waits for the peer to go
    EXPECT_TRUE(restart.IsClosed());
    std::this_thread::sleep_for(50ms);  // the link must wait for this
    returned = true;
    return common::kCommRestart;
  };
  auto h = common::ConnectAgents(path, "", false, nullptr, {slow});
  int c = ConnectWhenReady(path);
  EXPECT_EQ(ev.Next(), "reading");
  h.exitRequest->Close();
  EXPECT_TRUE(WaitClosed(*h.exitCompleted));
  EXPECT_TRUE(returned.load());
  ::close(c);
}

TEST(Link, ActiveSideRedialsAfterARestart) {
  rza::testing::TempDir dir;
  std::string path = dir.Path("ipc");
  // The test owns the listener here, and the link, created active, dials it.
  auto [ln, err] = common::ListenUnix(path, 0700);
  ASSERT_FALSE(err) << err.text();
  // Writes "hi" and asks for a restart, so the link dials again; two accepts each see "hi".
  common::CommFunc hello = [](const std::shared_ptr<common::UnixConn>& conn, chan::Latch&) {
    (void)conn->Write("hi", 2);  // the peer's reading is what the test checks
    return common::kCommRestart;
  };
  auto h = common::ConnectAgents(path, "", true, nullptr, {hello});
  for (int i = 0; i < 2; ++i) {
    auto [conn, aerr] = ln->Accept();
    ASSERT_FALSE(aerr) << aerr.text();
    char buf[2];
    size_t got = 0;
    // A stream read may return fewer bytes than asked, so reads repeat until both bytes have
    // arrived.
    while (got < 2) {
      auto [n, rerr] = conn->Read(buf + got, 2 - got);
      ASSERT_FALSE(rerr);
      ASSERT_GT(n, 0u);
      got += n;
    }
    EXPECT_EQ(std::string(buf, 2), "hi");
  }
  h.exitRequest->Close();
  EXPECT_TRUE(WaitClosed(*h.exitCompleted));
}

TEST(LinkDeathTest, InvalidSocketPathEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The long sleep keeps the child alive, so an exit with status 1 must come from the link's own
  // check of the path.
  for (const char* path : {"ipc", "/ipc"}) {
    EXPECT_EXIT(
        {
          Events ev;
          common::ConnectAgents(path, "", false, nullptr, {Reader(ev, "h")});
          std::this_thread::sleep_for(10s);
        },
        ::testing::ExitedWithCode(1), std::string("invalid socket path ") + path);
  }
}

// The descriptor of the socket listening at `path` in this process, or -1.
int ListenerFd(const std::string& path) {
  // Walks this process's descriptors. Only a Unix socket bound to path with SO_ACCEPTCONN set
  // matches; other descriptors fail one of the checks and are skipped.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename());
    sockaddr_un sa{};
    socklen_t len = sizeof sa;
    int listening = 0;
    socklen_t ilen = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
        sa.sun_family == AF_UNIX && path == sa.sun_path &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &ilen) == 0 && listening) {
      return fd;
    }
  }
  return -1;
}

// Accept failing for good (the listener shut for reading behind the link's
// back: every accept gets "invalid argument"): a WARN line on the 240th
// failure, not before, with a 250 ms pause after each.
TEST(Link, AcceptFailuresWarnEvery240th) {
  rza::testing::FakeClock clock;
  rza::testing::TempDir dir;
  std::string path = dir.Path("ipc");
  Events ev;
  // The fake clock lets the test release each 250 ms pause after an accept failure.
  auto h = common::ConnectAgents(path, "acceptTest", false, nullptr, {Reader(ev, "h")}, clock);
  int c = ConnectWhenReady(path);
  ASSERT_GE(c, 0);
  int fd = ListenerFd(path);
  ASSERT_GE(fd, 0);
  // Held in an optional so that emplace starts a new capture, letting after hold only the output
  // of the 240th failure.
  std::optional<rza::testing::StderrCapture> cap;
  cap.emplace();
  // Shutting the listener for reading makes each later accept fail.
  ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
  int d = Connect(path);  // wakes the pending accept, which now fails
  // The first failure, then 238 more after as many pauses.
  for (int i = 1; i < 239; ++i) {
    ASSERT_TRUE(clock.WaitForSleepers(1)) << i;
    clock.Advance(250ms);
  }
  // The link is now in the pause after the 239th failure, and nothing has been logged yet.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  std::string before = cap->Take();
  EXPECT_EQ(before.find("error accepting"), std::string::npos) << before;
  cap.emplace();
  clock.Advance(250ms);  // the 240th failure
  ASSERT_TRUE(clock.WaitForSleepers(1));
  std::string after = cap->Take();
  EXPECT_NE(after.find("[WARN] pid["), std::string::npos) << after;
  EXPECT_NE(after.find("error accepting connection: accept unix " + path + ": invalid argument\n"),
            std::string::npos)
      << after;
  for (const auto& t : rza::agents::checkin::Tasks()) {
    if (t.Name == "acceptTest") {
      // While accepts keep failing, the task reports "Error".
      EXPECT_EQ(t.Status, "Error");
    }
  }
  // Stopping cuts the pause short: no time needs to pass.
  h.exitRequest->Close();
  EXPECT_TRUE(WaitClosed(*h.exitCompleted));
  // Polls up to 1000 times, 5 ms apart, for the status "Exited", which may be set after
  // exitCompleted closes; no failure is raised if it never appears.
  for (int i = 0; i < 1000; ++i) {
    bool exited = false;
    for (const auto& t : rza::agents::checkin::Tasks())
      exited |= t.Name == "acceptTest" && t.Status == "Exited";
    if (exited) break;
    std::this_thread::sleep_for(5ms);
  }
  ::close(c);
  // d is -1 if that connect failed, and then there is nothing to close.
  if (d >= 0) ::close(d);
}

}  // namespace
