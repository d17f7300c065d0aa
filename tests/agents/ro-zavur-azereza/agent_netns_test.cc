// The agent with its database in a container: the real program, with
// --binding naming the container, inside a sandbox of the test's own (PID
// and network namespaces, the test as PID 1, so that its network is the
// host's there). The containers are Jolokia peers in network namespaces of
// their own with HOSTNAME set; a decoy Jolokia, claiming the same container,
// holds the host's port 8778; the API and aggregator test servers listen on
// the host's loopback. Each peer gives its own value of one gauge, so the
// metrics tell where they were read.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "agent_fixture.h"
#include "support/netns.h"
#include "support/peer_process.h"
#include "support/sandbox.h"

namespace e2e = rza::testing::e2e;
using rza::testing::Child;
using rza::testing::JolokiaPeer;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

namespace {

constexpr char kBinding[] = "HN=0123456789ab@(127.0.0.1:8778)";
constexpr char kJolokiaLogin[] = "rza:j0lokia-s3cret";
constexpr char kJolokiaPassword[] = "j0lokia-s3cret";
// The gauge each peer gives a value of its own (--marker).
constexpr char kMarkerPoint[] = "divoz.status.cql.preparedstatements.count";
constexpr int kContainerMarker = 7001;
constexpr int kDecoyMarker = 6660;

// Skip without the Jolokia peer or where the machine refuses namespaces,
// else run the test again inside one (see support/sandbox.h).
#define RZA_RUN_IN_NAMESPACE_SANDBOX()                            \
  RZA_NEED_JOLOKIA();                                             \
  if (!std::getenv(::rza::testing::kSandboxVar)) {                \
    const std::string& why = ::rza::testing::NamespacesRefused(); \
    if (!why.empty()) GTEST_SKIP() << why;                        \
  }                                                               \
  RZA_RUN_IN_SANDBOX();

class AgentInContainerTest : public e2e::AgentTest {
 protected:
  // The aggregator on the host's loopback, where only a sender that stayed
  // in the host's network can reach it (a Unix socket path would be reached
  // from any network namespace).
  void UseUdpAggregator() {
    auto [r, err] = rza::testing::aggregator::Receiver::ListenUdp("127.0.0.1:0");
    ASSERT_FALSE(err) << err.text();
    aggregator_ = std::move(r);
  }

  // A Jolokia peer on port 8778 in a container named `hostname`.
  std::unique_ptr<JolokiaPeer> Container(const std::string& name, const std::string& hostname,
                                         int marker) {
    return std::make_unique<JolokiaPeer>(Switches(name, marker, {"--auth", kJolokiaLogin}),
                                         rza::testing::ContainerLauncher(hostname));
  }
  // A Jolokia peer on the host's port 8778 that claims the container.
  std::unique_ptr<JolokiaPeer> Decoy() {
    return std::make_unique<JolokiaPeer>(
        Switches("decoy", kDecoyMarker, {}),
        std::vector<std::string>{"/usr/bin/env",
                                 std::string("HOSTNAME=") + rza::testing::kContainerId});
  }

  // The requests a peer answered, one line each: path and "auth=yes|no".
  std::vector<std::string> Requests(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(dir_.Path(name + ".requests"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The agent's end, with `limit` to get there.
  Child::Result WaitForExit(std::chrono::seconds limit) {
    auto r = agent_->Wait(limit);
    agent_.reset();
    return r;
  }

 private:
  std::vector<std::string> Switches(const std::string& name, int marker,
                                    std::vector<std::string> more) const {
    std::vector<std::string> s = {"--port",   "8778",
                                  "--marker", std::to_string(marker),
                                  "--log",    dir_.Path(name + ".requests")};
    s.insert(s.end(), more.begin(), more.end());
    return s;
  }
};

// Jolokia is read inside the container, with its credentials, while the
// API, the aggregator and the decoy see only what belongs to the host; once
// the container's process is gone the watchdog ends the agent with status 0
// and without the shutdown procedure.
TEST_F(AgentInContainerTest, JoinsTheContainerForJolokiaAndExitsWhenItIsGone) {
  RZA_RUN_IN_NAMESPACE_SANDBOX();
  UseUdpAggregator();
  auto decoy = Decoy();
  ASSERT_EQ(decoy->port(), 8778);
  auto container = Container("container", rza::testing::kContainerId, kContainerMarker);
  ASSERT_EQ(container->port(), 8778);
  const std::string pid = std::to_string(container->pid());
  api_->SetCredentials({{"jolokia", std::string("http://") + kJolokiaLogin + "@127.0.0.1:8778"}},
                       "host");
  StartAgent({std::string("--binding=") + kBinding});

  ASSERT_TRUE(WaitForLog("] Joined net namespace of PID " + pid + "\n")) << Log();
  ASSERT_TRUE(e2e::WaitFor([&] { return CassandraSeconds().size() >= 3; }, 20s)) << Log();

  // The metrics are the container's, read with its credentials.
  std::vector<double> markers;
  for (const auto& o : Named(kMarkerPoint)) markers.push_back(o.value);
  ASSERT_FALSE(markers.empty());
  EXPECT_THAT(markers, Each(double{kContainerMarker}));
  EXPECT_THAT(Requests("container"), Not(::testing::IsEmpty()));
  EXPECT_THAT(Requests("container"), Each(HasSubstr(" auth=yes")));
  EXPECT_THAT(Requests("decoy"), ::testing::IsEmpty());
  // Everything else stayed in the host's network: the API and the UDP
  // aggregator on its loopback got the agent's traffic.
  EXPECT_GE(Api("credentials").size(), 1u);
  EXPECT_EQ(Api("config-report").size(), 1u);
  EXPECT_GE(Api("checkin").size(), 1u);
  EXPECT_EQ(Events("Agent Startup"), 1u);
  EXPECT_FALSE(Named("agents.ro_zavur_azereza.api.total.req_count").empty());
  EXPECT_THAT(Log(), HasSubstr(std::string("] ro-zavur-azereza version 1.0.0 on host 42 starting "
                                           "(binding ") +
                               kBinding + "), sending to [" + aggregator_->Address() + "]"));
  EXPECT_THAT(Log(), HasSubstr("] connected to Jolokia "));

  // The container's process ends: the warning within the watchdog's period,
  // the exit (status 0) after its ten seconds of grace.
  container->Kill();
  auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForLog("] PID " + pid + " disappeared, exiting in 10 seconds\n", 15s)) << Log();
  auto r = WaitForExit(30s);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - gone, 10s);
  EXPECT_EQ(Events("Agent Shutdown"), 0u);
  EXPECT_THAT(Log(), Not(HasSubstr(" exiting on ")));
  EXPECT_THAT(Requests("decoy"), ::testing::IsEmpty());
  std::string everything = Log() + r.out + r.err;
  EXPECT_THAT(everything, Not(HasSubstr(kJolokiaPassword)));
  EXPECT_THAT(everything, Not(HasSubstr(e2e::kToken)));
}

// Start-up refuses a container it cannot tell apart: the FATAL line of the
// binding step, status 1, and no Jolokia request anywhere.
void ExpectRefused(const Child::Result& r, const std::string& warning) {
  EXPECT_TRUE(r.exited && r.code == 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("] " + warning + "\n"));
  EXPECT_THAT(r.err, HasSubstr(std::string("[FATAL] pid[")));
  EXPECT_THAT(r.err, HasSubstr(std::string("] invalid binding namespace ") + kBinding + "\n"));
}

// A host process that claims the container and another container on the
// same address are no candidates.
TEST_F(AgentInContainerTest, HostProcessesAndOtherContainersNeverMatch) {
  RZA_RUN_IN_NAMESPACE_SANDBOX();
  auto decoy = Decoy();
  ASSERT_EQ(decoy->port(), 8778);
  auto other = Container("other", "FEDCBA987654", kContainerMarker);
  ASSERT_EQ(other->port(), 8778);
  Child agent(Args({"--log-type=stderr", std::string("--binding=") + kBinding}), Env());
  auto r = agent.Wait(30s);
  ExpectRefused(r, std::string("SetupNetNamespace cannot match bindings ") + kBinding);
  EXPECT_THAT(Requests("decoy"), ::testing::IsEmpty());
  EXPECT_THAT(Requests("other"), ::testing::IsEmpty());
  EXPECT_TRUE(Api("credentials").empty());
}

// Two processes of the named container listen on the address: neither is joined.
TEST_F(AgentInContainerTest, SeveralMatchingProcessesAreRefused) {
  RZA_RUN_IN_NAMESPACE_SANDBOX();
  auto first = Container("first", rza::testing::kContainerId, kContainerMarker);
  ASSERT_EQ(first->port(), 8778);
  auto second = Container("second", rza::testing::kContainerId, kContainerMarker);
  ASSERT_EQ(second->port(), 8778);
  std::vector<std::string> pids = {std::to_string(first->pid()), std::to_string(second->pid())};
  std::sort(pids.begin(), pids.end());  // /proc lists names in text order
  Child agent(Args({"--log-type=stderr", std::string("--binding=") + kBinding}), Env());
  auto r = agent.Wait(30s);
  ExpectRefused(r, std::string("Bindings ") + kBinding + " match 2>1 PIDs: [" + pids[0] + " " +
                       pids[1] + "]");
  EXPECT_THAT(Requests("first"), ::testing::IsEmpty());
  EXPECT_THAT(Requests("second"), ::testing::IsEmpty());
}

}  // namespace
