#include "agents/sys/ps/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/sys/ps/netns.h"

namespace ps = rza::agents::sys::ps;
using ::testing::HasSubstr;

namespace {

TEST(SetupBinding, EmptyOrUnparsableOptionChangesNothing) {
  for (std::string_view option : {"", "nonsense", "c1@(127.0.0.1:1", "127.0.0.1:1,"}) {
    ::testing::internal::CaptureStderr();
    ps::BindingSetup r = ps::SetupBinding(option);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << option;
    EXPECT_FALSE(r.binding) << option;
    EXPECT_FALSE(r.fatal) << option;
  }
}

TEST(SetupBinding, HostAddressesStayInTheHostNamespace) {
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
  auto [scope, err] = ps::SetDefaultNetNamespace();
  EXPECT_FALSE(err);
  EXPECT_EQ(scope.key, 0u);
  ASSERT_TRUE(scope.release);
  scope.release();
}

}  // namespace
