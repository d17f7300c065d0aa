#pragma once
// The real agent program run against the project's own peers on loopback:
// the API test server and the test aggregator in this process (the
// aggregator on a Unix socket in a fresh directory), the Jolokia peer as a
// Java process. The agent logs to a file in that directory, takes its lock
// there and reads no configuration file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agents/metricagent/jolokia_peer.h"
#include "apiserver/api_server.h"
#include "receiver.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace rza::testing::e2e {

namespace apiserver = rza::testing::apiserver;
namespace agg = rza::testing::aggregator;
using namespace std::chrono_literals;

inline constexpr char kToken[] = "e2e-t0ken-s3cret";
inline constexpr uint64_t kHost = 42;
inline constexpr char kCassandraPrefix[] = "divoz.status.";
// The last log line of a clean shutdown on SIGTERM.
inline constexpr char kExitClean[] =
    "ro-zavur-azereza version 1.0.0 exiting on terminated [event:sent] [extra:clean]";

// Polls `cond` every 20 ms until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline uint32_t NowSecond() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    auto [r, err] = agg::Receiver::ListenUnix(dir_.Path("agg.sock"));
    ASSERT_FALSE(err) << err.text();
    aggregator_ = std::move(r);
  }

  void TearDown() override {
    if (agent_) {
      ::kill(agent_->pid(), SIGKILL);
      agent_->Wait(5s);
    }
    if (HasFailure()) std::cerr << "agent log:\n" << Log() << "\n";
  }

  // The arguments every run gets; `extra` come after them and win.
  std::vector<std::string> Args(const std::vector<std::string>& extra) const {
    std::vector<std::string> a = {AGENT_BIN,
                                  "--config-file=",
                                  "--host-id=42",
                                  "--api-uri=" + api_->BaseURI(),
                                  "--aggr-uri=" + aggregator_->Address(),
                                  "--log-type=file",
                                  "--log-dir=" + dir_.Path(),
                                  "--lock-dir=" + dir_.Path("lock"),
                                  "--run-dir=" + dir_.Path("run")};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // The token comes from the environment, never the command line.
  static Child::Env Env() { return {{"QM_API_TOKEN", kToken}, {"__QM_SUPERVISOR", std::nullopt}}; }

  // `env` is merged into Env().
  void StartAgent(const std::vector<std::string>& extra = {}, const Child::Env& env = {}) {
    Child::Env all = Env();
    for (const auto& [k, v] : env) all[k] = v;
    agent_ = std::make_unique<Child>(Args(extra), all);
    ASSERT_GT(agent_->pid(), 0);
  }

  // Signals the agent and waits for its end.
  Child::Result Stop(int sig = SIGTERM) {
    ::kill(agent_->pid(), sig);
    auto r = agent_->Wait(15s);
    agent_.reset();
    return r;
  }

  std::string Log() const { return ReadFile(dir_.Path("ro-zavur-azereza_42.log")); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = 15s) const {
    return WaitFor([&] { return LogHas(text); }, limit);
  }
  size_t LogCount(const std::string& text) const {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // The seconds for which the aggregator received Cassandra metrics.
  std::set<uint32_t> CassandraSeconds() const {
    std::set<uint32_t> out;
    for (const auto& o : aggregator_->Observations())
      if (o.name.rfind(kCassandraPrefix, 0) == 0 && o.ts) out.insert(*o.ts);
    return out;
  }
  // The observations of one point name.
  std::vector<agg::Observation> Named(const std::string& name) const {
    std::vector<agg::Observation> out;
    for (const auto& o : aggregator_->Observations())
      if (o.name == name) out.push_back(o);
    return out;
  }

  // Requests of one kind at the API; events of one type.
  std::vector<apiserver::Recorded> Api(const std::string& endpoint) const {
    return api_->RequestsTo(endpoint);
  }
  size_t Events(const std::string& type) const {
    size_t n = 0;
    for (const auto& r : api_->RequestsTo("events"))
      if (r.json && (*r.json)["type"] == type) ++n;
    return n;
  }

  TempDir dir_{"rza-e2e"};
  // On loopback; a test may replace it (before starting the agent) by one elsewhere.
  std::unique_ptr<apiserver::Server> api_ =
      std::make_unique<apiserver::Server>(apiserver::Options{kToken});
  std::unique_ptr<agg::Receiver> aggregator_;
  std::unique_ptr<Child> agent_;
};

}  // namespace rza::testing::e2e

// First in a test, before it starts a sandbox, a peer or the agent: then a
// missing peer costs no more than the check.
#define RZA_NEED_JOLOKIA()                                                        \
  if (!::rza::testing::JolokiaPeer::Available()) {                                \
    GTEST_SKIP() << "Jolokia peer not built (javac or the Jolokia jars missing)"; \
  }
