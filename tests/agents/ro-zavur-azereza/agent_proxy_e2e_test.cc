// The agent end to end through real proxies. Requests to loopback never go
// through a proxy, so the API test server listens on a veth address of a
// sandbox (support/sandbox.h) while Jolokia and the aggregator stay on
// loopback. Each proxy connects out from an address of its own and logs
// the connections it makes: the API must see every request come from the
// proxy, and the proxy must never have carried a Jolokia request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent_fixture.h"
#include "support/peer_process.h"
#include "support/proxy_peers.h"
#include "support/sandbox.h"

namespace e2e = rza::testing::e2e;
using e2e::AgentTest;
namespace apiserver = rza::testing::apiserver;
using rza::testing::Child;
using rza::testing::JolokiaPeer;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

namespace {

constexpr char kProxyUser[] = "agent";
constexpr char kProxyPassword[] = "pr0xy-s3cret";

// How one case reaches its proxy.
struct Route {
  std::string proxy_uri;
  bool through_env = false;  // QM_PROXY_URI instead of --proxy-uri
  std::string out_addr;      // where the proxy's connections come from
  std::string log;           // the proxy's log file
  std::string password;      // the proxy password, when one is set
};

class AgentProxyTest : public AgentTest {
 protected:
  // In the sandbox: the API server on the veth address instead of loopback.
  void MoveApiOffLoopback() {
    api_ = std::make_unique<apiserver::Server>(
        apiserver::Options{e2e::kToken, rza::testing::kSandboxServerAddr});
    ASSERT_GT(api_->Port(), 0) << "cannot listen on " << rza::testing::kSandboxServerAddr;
  }

  // Runs the agent with Jolokia on loopback until it has checked in and sent
  // a few seconds of metrics, stops it and checks which way each side went.
  void RunThroughProxy(const Route& route) {
    ASSERT_NO_FATAL_FAILURE(MoveApiOffLoopback());
    JolokiaPeer jolokia;
    ASSERT_GT(jolokia.port(), 0);
    api_->SetCredentials({{"jolokia", jolokia.Url()}}, "host");
    // Debug level: every line the agent can write in a normal run is searched for the password.
    std::vector<std::string> args = {"--log-level=6"};
    Child::Env env;
    if (route.through_env) {
      env["QM_PROXY_URI"] = route.proxy_uri;
    } else {
      args.push_back("--proxy-uri=" + route.proxy_uri);
    }
    StartAgent(args, env);

    ASSERT_TRUE(WaitForLog("] connected to Jolokia ")) << Log();
    ASSERT_TRUE(e2e::WaitFor([&] { return CassandraSeconds().size() >= 2; }, 10s)) << Log();
    ASSERT_TRUE(e2e::WaitFor([&] { return !Api("checkin").empty(); }, 10s)) << Log();
    auto r = Stop(SIGTERM);
    EXPECT_TRUE(r.exited && r.code == 0) << r.err;
    EXPECT_THAT(Log(), HasSubstr(e2e::kExitClean));

    ExpectApiThroughProxy(route);
    ExpectJolokiaDirect(route, jolokia.port());
    if (!route.password.empty()) ExpectPasswordNowhere(route.password, r);
  }

  // Every call of the run reached the API, accepted, from the proxy's address,
  // and the proxy's log shows its connections to the API server.
  void ExpectApiThroughProxy(const Route& route) const {
    auto all = api_->Requests();
    ASSERT_FALSE(all.empty());
    for (const auto& req : all) {
      EXPECT_EQ(req.remote_addr, route.out_addr) << req.method << " " << req.path;
      EXPECT_EQ(req.refused, "") << req.method << " " << req.path;
    }
    for (const char* endpoint : {"config", "config-report", "credentials", "checkin"}) {
      EXPECT_FALSE(Api(endpoint).empty()) << endpoint;
    }
    EXPECT_EQ(Events("Agent Startup"), 1u);
    EXPECT_EQ(Events("Agent Shutdown"), 1u);
    std::string api_at = fmt::format("{}:{}", rza::testing::kSandboxServerAddr, api_->Port());
    EXPECT_THAT(rza::testing::ReadFile(route.log), HasSubstr(api_at));
  }

  // Metrics came from the loopback Jolokia, and not through the proxy.
  void ExpectJolokiaDirect(const Route& route, int jolokia_port) const {
    EXPECT_GE(CassandraSeconds().size(), 2u);
    std::string log = rza::testing::ReadFile(route.log);
    EXPECT_THAT(log, Not(HasSubstr(fmt::format("127.0.0.1:{}", jolokia_port)))) << log;
    EXPECT_THAT(log, Not(HasSubstr(fmt::format("localhost:{}", jolokia_port)))) << log;
  }

  // Not in the log, the program's output, nor anything sent to the API (the
  // configuration report included, where the option shows masked).
  void ExpectPasswordNowhere(const std::string& password, const Child::Result& r) const {
    EXPECT_THAT(Log(), HasSubstr("] ro-zavur-azereza version 1.0.0 on host 42 starting "));
    EXPECT_THAT(Log(), Not(HasSubstr(password)));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(password)));
    for (const auto& req : api_->Requests()) {
      std::string all = req.path + " " + req.body;
      for (const auto& [k, v] : req.headers) all += " " + k + ": " + v;
      for (const auto& [k, v] : req.query) all += " " + k + "=" + v;
      EXPECT_THAT(all, Not(HasSubstr(password))) << req.method << " " << req.path;
    }
    auto reports = Api("config-report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ((*reports[0].json)["Elems"]["proxy-uri"]["Value"], "****");
    EXPECT_EQ((*reports[0].json)["Elems"]["proxy-uri"]["Sensitive"], true);
  }

  rza::testing::ProxyPeers proxies_{dir_};
};

TEST_F(AgentProxyTest, ThroughTinyproxy) {
  RZA_NEED_JOLOKIA();
  RZA_RUN_IN_SANDBOX();
  std::string tp = proxies_.StartTinyproxy();
  RZA_REQUIRE_PEER(tp, "tinyproxy");
  RunThroughProxy({.proxy_uri = "http://" + tp,
                   .out_addr = rza::testing::kHttpProxyOutAddr,
                   .log = proxies_.TinyproxyLog(),
                   .password = ""});
}

// The proxy login from the environment.
TEST_F(AgentProxyTest, ThroughTinyproxyWithPassword) {
  RZA_NEED_JOLOKIA();
  RZA_RUN_IN_SANDBOX();
  std::string tp =
      proxies_.StartTinyproxy(fmt::format("BasicAuth {} {}\n", kProxyUser, kProxyPassword));
  RZA_REQUIRE_PEER(tp, "tinyproxy");
  RunThroughProxy({.proxy_uri = fmt::format("http://{}:{}@{}", kProxyUser, kProxyPassword, tp),
                   .through_env = true,
                   .out_addr = rza::testing::kHttpProxyOutAddr,
                   .log = proxies_.TinyproxyLog(),
                   .password = kProxyPassword});
}

TEST_F(AgentProxyTest, ThroughMicrosocks) {
  RZA_NEED_JOLOKIA();
  RZA_RUN_IN_SANDBOX();
  std::string socks = proxies_.StartMicrosocks(rza::testing::FreeLoopbackPort());
  RZA_REQUIRE_PEER(socks, "microsocks");
  RunThroughProxy({.proxy_uri = "socks5://" + socks,
                   .out_addr = rza::testing::kSocksOutAddr,
                   .log = proxies_.MicrosocksLog(),
                   .password = ""});
}

TEST_F(AgentProxyTest, ThroughMicrosocksWithPassword) {
  RZA_NEED_JOLOKIA();
  RZA_RUN_IN_SANDBOX();
  std::string socks = proxies_.StartMicrosocks(rza::testing::FreeLoopbackPort(),
                                               {"-u", kProxyUser, "-P", kProxyPassword});
  RZA_REQUIRE_PEER(socks, "microsocks");
  RunThroughProxy({.proxy_uri = fmt::format("socks5://{}:{}@{}", kProxyUser, kProxyPassword, socks),
                   .out_addr = rza::testing::kSocksOutAddr,
                   .log = proxies_.MicrosocksLog(),
                   .password = kProxyPassword});
}

// The proxy refuses the login: the configuration fetch fails with the
// proxy's reason (status 7), and the wrong password shows nowhere.
TEST_F(AgentProxyTest, WrongSocksPasswordEndsAtTheConfigurationFetch) {
  RZA_RUN_IN_SANDBOX();
  std::string socks = proxies_.StartMicrosocks(rza::testing::FreeLoopbackPort(),
                                               {"-u", kProxyUser, "-P", kProxyPassword});
  RZA_REQUIRE_PEER(socks, "microsocks");
  ASSERT_NO_FATAL_FAILURE(MoveApiOffLoopback());
  const std::string wrong = "wr0ng-s3cret";
  Child agent(Args({"--log-type=stderr",
                    fmt::format("--proxy-uri=socks5://{}:{}@{}", kProxyUser, wrong, socks)}),
              Env());
  auto r = agent.Wait(20s);
  EXPECT_TRUE(r.exited && r.code == 7) << r.err;
  EXPECT_THAT(r.err, HasSubstr("failed to get config from the API:"));
  EXPECT_THAT(r.err, HasSubstr("proxy: SOCKS5 proxy at " + socks + " rejected username/password"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(wrong)));
  EXPECT_TRUE(api_->Requests().empty());
}

// A proxy setting that cannot be used ends start-up with status 4 and one
// FATAL line, before any request (the API is asked nothing), and the
// password in it is shown as dots or not at all.
TEST_F(AgentProxyTest, BadProxyUriEndsWithStatus4) {
  struct Case {
    std::string setting;
    std::string line;  // the FATAL line's text after "[FATAL] pid[<pid>] "
  };
  const Case cases[] = {
      {"socks5://agent:pw-s3cret@127.0.0.1:0", "bad proxy: proxy: invalid port in 127.0.0.1:0"},
      {"socks://agent:pw-s3cret@127.0.0.1:70000",
       "bad proxy: proxy: invalid port in 127.0.0.1:70000"},
      {"http://agent:pw-s3cret@proxy:x",
       "bad proxy: parse \"http://agent:....@proxy:x\": invalid port \":x\" after host"},
      {"ftp://agent:pw-s3cret@127.0.0.1:21", "bad proxy: unknown scheme ftp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Child agent(Args({"--log-type=stderr", "--proxy-uri=" + c.setting}), Env());
    auto r = agent.Wait(20s);
    EXPECT_TRUE(r.exited && r.code == 4) << r.err;
    EXPECT_TRUE(r.err.ends_with(fmt::format("[FATAL] pid[{}] {}\n", agent.pid(), c.line))) << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("pw-s3cret")));
  }
  EXPECT_TRUE(api_->Requests().empty());
}

}  // namespace
