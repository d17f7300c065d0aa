/*
 * Tests SetupBinding, which turns a binding option into the address list to listen on, or into a
 * fatal result with an exit status and a line when a named container matches no process. Host-only
 * or unparsable options must leave JoiningPID at 0. It also checks SetDefaultNetNamespace with
 * nothing joined, and the per-thread namespace path kept for returning to the host namespace.
 */
#include "agents/sys/ps/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "agents/sys/ps/netns.h"

namespace ps = rza::agents::sys::ps;
using ::testing::HasSubstr;

namespace {

TEST(SetupBinding, EmptyOrUnparsableOptionChangesNothing) {
  // Each of these gives neither a binding nor a fatal result, and logs nothing.
  for (std::string_view option : {"", "nonsense", "c1@(127.0.0.1:1", "127.0.0.1:1,"}) {
    ::testing::internal::CaptureStderr();
    ps::BindingSetup r = ps::SetupBinding(option);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << option;
    EXPECT_FALSE(r.binding) << option;
    EXPECT_FALSE(r.fatal) << option;
  }
}

TEST(SetupBinding, HostAddressesStayInTheHostNamespace) {
  // The port loses its leading zero, and IPv6 gains brackets. "::1:8778" is split at its last
  // colon, giving [::1]:8778.
  ps::BindingSetup r = ps::SetupBinding("127.0.0.1:08778,::1:8778");
  ASSERT_TRUE(r.binding);
  EXPECT_EQ(*r.binding, "127.0.0.1:8778,[::1]:8778");
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(ps::JoiningPID(), 0u);
}

// No process anywhere claims this container, whether or not namespaces are
// supported on this machine.
TEST(SetupBinding, UnmatchedContainerIsFatal) {
  ::testing::internal::CaptureStderr();
  ps::BindingSetup r = ps::SetupBinding("LX=no-such-container@(127.0.0.1:1)");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.fatal_line, "invalid binding namespace LX=no-such-container@(127.0.0.1:1)");
  EXPECT_FALSE(r.binding);
  EXPECT_THAT(log, HasSubstr("] SetupNetNamespace cannot match bindings "
                             "LX=no-such-container@(127.0.0.1:1)\n"));
  EXPECT_EQ(ps::JoiningPID(), 0u);
}

TEST(SetDefaultNetNamespace, NothingJoinedStaysInTheHostNamespace) {
  // With nothing joined the key is 0, yet release is still set and must be callable.
  auto [scope, err] = ps::SetDefaultNetNamespace();
  EXPECT_FALSE(err);
  EXPECT_EQ(scope.key, 0u);
  ASSERT_TRUE(scope.release);
  scope.release();
}

}  // namespace

namespace rza::agents::sys::ps {
namespace {

// The file the join keeps to come back through is the calling thread's own,
// read through its task entry (there is no /proc/thread-self before Linux 3.17).
TEST(ThreadNetNsPath, IsTheCallingThreadsTaskEntry) {
  std::string path;
  long tid = 0;
  // Runs in a new thread so its thread id differs from the process id, showing that the path uses
  // the thread's own id.
  std::thread([&] {
    path = internal::ThreadNetNsPath();
    tid = ::syscall(SYS_gettid);
  }).join();
  EXPECT_EQ(path, "/proc/self/task/" + std::to_string(tid) + "/ns/net");
  struct stat own {
  }, thread_self{};
  const std::string main_path = internal::ThreadNetNsPath();
  ASSERT_EQ(::stat(main_path.c_str(), &own), 0) << main_path;
  ASSERT_EQ(::stat("/proc/thread-self/ns/net", &thread_self), 0);
  // The same inode as /proc/thread-self shows the main thread's path names its own namespace.
  EXPECT_EQ(own.st_ino, thread_self.st_ino);
}

}  // namespace
}  // namespace rza::agents::sys::ps
