#pragma once
// Runs one test inside network, mount and PID namespaces of its own: the
// test program starts itself again under unshare for that test alone. In
// there the test may bind the documentation addresses 192.0.2.10, .11 and
// .12 (a veth link of the sandbox), mount over system files, and every
// process it starts ends with it. Needs root; skips where the machine
// refuses namespaces.
//
//   TEST(Suite, Name) {
//     RZA_RUN_IN_SANDBOX();
//     ... runs only in the sandbox ...
//   }

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/child.h"
#include "support/peer_process.h"

namespace rza::testing {

inline constexpr char kSandboxVar[] = "RZA_SANDBOX";

// In the parent: runs the current test in a sandbox and reports its outcome.
inline void RunTestInSandbox() {
  if (!Executable("/usr/bin/unshare") || !Executable("/bin/ip")) {
    GTEST_SKIP() << "unshare (util-linux) or ip (iproute2) is not installed";
  }
  char self[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  Child child(
      {"/usr/bin/unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", self, filter},
      {{kSandboxVar, "1"}});
  // Under the two minutes ctest gives a test, so that a sandboxed run that
  // hangs is reported here with what it wrote, not killed with it unseen.
  auto r = child.Wait(std::chrono::seconds(100));
  if (r.exited && r.code != 0 && r.err.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "the machine refuses namespaces: " << r.err;
  }
  ASSERT_TRUE(r.exited && r.code == 0)
      << "sandboxed run failed" << (r.timed_out ? " (killed at the time limit)" : "") << "\n"
      << r.out << r.err;
  if (r.out.find("[  SKIPPED ] 1 test") != std::string::npos) {
    GTEST_SKIP() << "skipped in the sandbox:\n" << r.out;
  }
}

// In the sandbox: loopback up, and 192.0.2.10-12 on a veth link.
inline bool SetUpSandboxNetwork() {
  return std::system(
             "ip link set lo up && ip link add rza0 type veth peer name rza1 && "
             "ip addr add 192.0.2.10/24 dev rza0 && ip addr add 192.0.2.11/24 dev rza0 && "
             "ip addr add 192.0.2.12/24 dev rza0 && ip link set rza0 up && "
             "ip link set rza1 up") == 0;
}

}  // namespace rza::testing

#define RZA_RUN_IN_SANDBOX()                                                    \
  if (!std::getenv(::rza::testing::kSandboxVar)) {                              \
    ::rza::testing::RunTestInSandbox();                                         \
    return;                                                                     \
  }                                                                             \
  if (!::rza::testing::SetUpSandboxNetwork()) {                                 \
    GTEST_SKIP() << "cannot configure the sandbox's network (veth, addresses)"; \
  }
