// Joining a container's network namespace, end to end: netns_sandbox.sh
// builds containers (network namespaces with HOSTNAME set), a decoy on the
// host's port and an API stand-in inside a PID and network namespace of the
// test's own, and netns_agent plays the agent. See both for the scenarios.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.h"
#include "support/temp_dir.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kScript = RZA_SOURCE_DIR "/tests/agents/sys/ps/testdata/netns_sandbox.sh";
const std::string kSandbox = "timeout 60 unshare -p -f --mount-proc -n --kill-child ";

struct Outcome {
  std::string out;
  std::map<std::string, std::string> pid;  // peer name -> PID
  std::map<std::string, int> requests;     // peer name -> requests received
  int agent_exit = -1;
};

Outcome Scenario(const std::string& name) {
  rza::testing::TempDir work;
  int st;
  Outcome o;
  o.out = rza::testing::RunShell(kSandbox + "sh " + kScript + " " + NETNS_AGENT + " " + NETNS_PEER +
                                     " " + work.Path() + " " + name,
                                 &st);
  std::istringstream in(o.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string tag, a, b;
    f >> tag >> a >> b;
    if (tag == "pid") o.pid[a] = b;
    if (tag == "requests") o.requests[a] = std::stoi(b);
    if (tag == "agent-exit") o.agent_exit = std::stoi(a);
  }
  return o;
}

class NetNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& why = rza::testing::NamespacesRefused();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(NetNamespace, JoinsTheContainerForJolokiaOnlyAndExitsWhenItIsGone) {
  Outcome o = Scenario("join");
  const std::string& c1 = o.pid["c1"];
  ASSERT_FALSE(c1.empty()) << o.out;
  EXPECT_EQ(o.agent_exit, 0) << o.out;
  EXPECT_THAT(o.out, Not(HasSubstr("FAIL"))) << o.out;
  EXPECT_THAT(o.out, HasSubstr("ok namespace support decided against PID 1"));
  EXPECT_THAT(o.out, HasSubstr("binding 10.213.7.2:8778,127.0.0.1:8778\n"));
  EXPECT_THAT(o.out, HasSubstr("] Joined net namespace of PID " + c1 + "\n"));
  for (int i = 0; i < 5; ++i)
    EXPECT_THAT(o.out, HasSubstr("ok thread " + std::to_string(i) + " exchanges"));
  for (const char* check :
       {"entry thread stays in the host namespace",
        "a thread started after the join is in the host namespace", "nested entries",
        "refused entry", "second namespace", "no way back to the host namespace at start-up",
        "joining the same process again"}) {
    EXPECT_THAT(o.out, HasSubstr(std::string("ok ") + check)) << o.out;
  }
  // Jolokia requests reached the container only; the host's traffic the host.
  EXPECT_EQ(o.requests["c1"], 5 * 3 * 2);
  EXPECT_EQ(o.requests["decoy"], 0);
  EXPECT_EQ(o.requests["c2"], 0);
  EXPECT_EQ(o.requests["api"], 5 * 3);
  EXPECT_THAT(o.out, HasSubstr("[WARN] pid["));
  EXPECT_THAT(o.out, HasSubstr("] Cannot join net namespace of PID " + c1 + "\n"));
  EXPECT_THAT(o.out, HasSubstr("] Cannot change non-default namespace " + c1 + " to 0\n"));
  EXPECT_THAT(o.out, HasSubstr("] PID " + c1 + " disappeared, exiting in 10 seconds\n"));
}

// Start-up refuses the configured container, with `warning` logged and the
// FATAL line of the binding step.
void ExpectRefused(const Outcome& o, const std::string& warning) {
  EXPECT_EQ(o.agent_exit, 0) << o.out;
  EXPECT_THAT(o.out, HasSubstr("] " + warning + "\n")) << o.out;
  EXPECT_THAT(o.out,
              HasSubstr("fatal 1 invalid binding namespace HN=0123456789ab@(127.0.0.1:8778)\n"));
}

TEST_F(NetNamespace, SeveralMatchingProcessesAreRefused) {
  Outcome o = Scenario("ambiguous");
  std::vector<std::string> pids = {o.pid["c1"], o.pid["c2"]};
  std::sort(pids.begin(), pids.end());  // /proc lists names in text order
  ExpectRefused(o, "Bindings HN=0123456789ab@(127.0.0.1:8778) match 2>1 PIDs: [" + pids[0] + " " +
                       pids[1] + "]");
}

TEST_F(NetNamespace, HostProcessesAndOtherContainersNeverMatch) {
  ExpectRefused(Scenario("nomatch"),
                "SetupNetNamespace cannot match bindings HN=0123456789ab@(127.0.0.1:8778)");
}

TEST_F(NetNamespace, AThreadThatCannotGoBackEndsTheProcess) {
  Outcome o = Scenario("leave-fails");
  EXPECT_EQ(o.agent_exit, 2) << o.out;
  EXPECT_THAT(o.out, HasSubstr("inside without CAP_SYS_ADMIN"));
  EXPECT_THAT(o.out, HasSubstr("cannot return to the host network namespace"));
  EXPECT_THAT(o.out, Not(HasSubstr("released")));
}

}  // namespace
