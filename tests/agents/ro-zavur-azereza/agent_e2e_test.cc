// The agent end to end: the real program against the project's own peers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "agent_fixture.h"
#include "support/peer_process.h"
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

// The "Cpus_allowed_list" of each thread of process `pid`, e.g. "3" or "0-7".
std::set<std::string> AllowedProcessors(pid_t pid) {
  std::set<std::string> lists;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Cpus_allowed_list:"))
        lists.insert(line.substr(line.find_last_of("\t ") + 1));
    }
  }
  return lists;
}

// Metrics every second with the host ID and timestamps, self-telemetry, the
// check-in and the events at the API, a second instance refused, and on
// SIGTERM the shutdown event, a clean exit line and status 0 with every
// queued sample delivered.
TEST_F(AgentTest, HappyPathFromStartToCleanShutdown) {
  RZA_NEED_JOLOKIA();
  JolokiaPeer jolokia;
  ASSERT_GT(jolokia.port(), 0);
  api_->SetCredentials({{"jolokia", jolokia.Url()}}, "host");
  uint32_t started = e2e::NowSecond();
  StartAgent();

  ASSERT_TRUE(WaitForLog("] connected to Jolokia ")) << Log();
  // Three seconds of metrics.
  ASSERT_TRUE(e2e::WaitFor([&] { return CassandraSeconds().size() >= 3; }, 10s)) << Log();
  // Every task, those started before the options were read included, on one
  // and the same processor.
  auto processors = AllowedProcessors(agent_->pid());
  ASSERT_EQ(processors.size(), 1u) << ::testing::PrintToString(processors);
  EXPECT_EQ(processors.begin()->find_first_of(",-"), std::string::npos) << *processors.begin();

  // A second instance with the same lock directory is refused.
  Child second(Args({}), Env());
  auto refused = second.Wait(10s);
  EXPECT_TRUE(refused.exited && refused.code == 5) << refused.err;
  EXPECT_EQ(refused.err, "another instance appears to be running\n");

  uint32_t signalled = e2e::NowSecond();
  auto start_stop = std::chrono::steady_clock::now();
  auto r = Stop(SIGTERM);
  auto took = std::chrono::steady_clock::now() - start_stop;
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  EXPECT_LT(took, 10s);  // the 5.5-second limit, with room for a loaded machine
  EXPECT_THAT(Log(), HasSubstr(e2e::kExitClean));
  EXPECT_THAT(Log(), HasSubstr("] sending shutdown event"));

  // Metrics: the host, a timestamp inside the run, the catalogue with the
  // derived sum, once a second.
  auto seconds = CassandraSeconds();
  ASSERT_GE(seconds.size(), 3u);
  EXPECT_GE(*seconds.begin(), started);
  EXPECT_LE(*seconds.rbegin(), signalled + 1);
  auto sums = Named("divoz.status.cql.statements.executed.tput");
  ASSERT_FALSE(sums.empty());
  for (const auto& o : aggregator_->Observations()) {
    ASSERT_EQ(o.host, e2e::kHost) << o.name;
    ASSERT_TRUE(o.ts);
  }
  // Self-telemetry on the same channel.
  auto traffic = Named("agents.ro_zavur_azereza.api.total.req_count");
  ASSERT_FALSE(traffic.empty());
  EXPECT_EQ(traffic[0].type, 'd');
  auto dropped = Named("agents.ro_zavur_azereza.dropped_ticks");
  ASSERT_FALSE(dropped.empty());
  EXPECT_EQ(dropped[0].type, 'c');
  // Everything queued before the end arrived: the API-traffic sample of the
  // tick before the signal went out after the shutdown closed the queue.
  uint32_t last_traffic = 0;
  for (const auto& o : traffic) last_traffic = std::max(last_traffic, *o.ts);
  EXPECT_GE(last_traffic + 1, signalled);
  EXPECT_GE(*seconds.rbegin() + 2, signalled);

  // The API: configuration fetched and reported (the token masked), check-in,
  // credentials, start-up and shutdown events.
  ASSERT_EQ(Api("config").size(), 2u);  // the refused instance fetched it too, before its lock
  auto reports = Api("config-report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(reports[0].body, Not(HasSubstr(e2e::kToken)));
  EXPECT_EQ((*reports[0].json)["Elems"]["api-token"]["Value"], "****");
  EXPECT_EQ((*reports[0].json)["Elems"]["api-token"]["Sensitive"], true);
  EXPECT_EQ((*reports[0].json)["Elems"]["host-id"]["Value"], "42");
  EXPECT_GE(Api("checkin").size(), 1u);
  EXPECT_GE(Api("credentials").size(), 1u);
  EXPECT_EQ(Events("Agent Startup"), 1u);
  EXPECT_EQ(Events("Agent Shutdown"), 1u);
  EXPECT_EQ(Events("Database Connection Error"), 0u);
  EXPECT_THAT(Log(), Not(HasSubstr(e2e::kToken)));
  EXPECT_THAT(Log(), HasSubstr("] ro-zavur-azereza version 1.0.0 on host 42 starting (binding ), "
                               "sending to [" +
                               dir_.Path("agg.sock") + "] and " + api_->BaseURI()));
}

// Jolokia is not there at first: credential fetches after 0, 2 and 4
// seconds, one throttled connection-error event, then polling.
TEST_F(AgentTest, JolokiaDownAtStartThenUp) {
  RZA_NEED_JOLOKIA();
  int port = rza::testing::FreeLoopbackPort();
  api_->SetCredentials({{"jolokia", "http://127.0.0.1:" + std::to_string(port)}}, "host");
  StartAgent();
  ASSERT_TRUE(e2e::WaitFor([&] { return Api("credentials").size() >= 2; }, 10s)) << Log();
  JolokiaPeer jolokia({"--port", std::to_string(port)});
  ASSERT_EQ(jolokia.port(), port);

  // The third fetch, 4 seconds after the second, finds it (a slow machine
  // may start Java too late for it: then the fourth, 8 seconds later).
  ASSERT_TRUE(WaitForLog("] connected to Jolokia ", 30s)) << Log();
  ASSERT_TRUE(e2e::WaitFor([&] { return !CassandraSeconds().empty(); }, 10s)) << Log();
  EXPECT_GE(Api("credentials").size(), 3u);
  // Two failed attempts, two events queued; one posting per resend period.
  ASSERT_TRUE(e2e::WaitFor([&] { return Events("Database Connection Error") >= 1; }, 5s));
  auto r = Stop(SIGTERM);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  EXPECT_EQ(Events("Database Connection Error"), 1u);
  for (const auto& e : Api("events")) {
    if ((*e.json)["type"] != "Database Connection Error") continue;
    EXPECT_EQ((*e.json)["level"], "warn");
    EXPECT_THAT((*e.json)["message"].get<std::string>(),
                HasSubstr("Could not connect to database using provided Host credentials: Get "));
  }
  EXPECT_THAT(Log(), HasSubstr(e2e::kExitClean));
}

// A signal while the connection loop waits: the fetches so far came after
// the retry delays (0, 2, then 4 more seconds), the loop ends in its wait,
// no poller starts and the shutdown is clean.
TEST_F(AgentTest, SignalDuringTheConnectionLoop) {
  api_->SetCredentials({{"jolokia", "http://127.0.0.1:1"}}, "host");
  StartAgent();
  // The server keeps no times: note when each request shows up.
  std::vector<std::chrono::steady_clock::time_point> seen;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        while (seen.size() < Api("credentials").size())
          seen.push_back(std::chrono::steady_clock::now());
        return seen.size() >= 3;
      },
      15s))
      << Log();
  // Waits can only be longer than asked (the 20 ms polling aside).
  EXPECT_GE(seen[1] - seen[0], 1900ms);
  EXPECT_GE(seen[2] - seen[1], 3900ms);
  auto r = Stop(SIGTERM);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  EXPECT_THAT(Log(), HasSubstr(e2e::kExitClean));
  EXPECT_EQ(Api("credentials").size(), 3u);
  EXPECT_TRUE(CassandraSeconds().empty());
  EXPECT_THAT(Log(), Not(HasSubstr("error retrieving")));
  EXPECT_EQ(Events("Database Connection Error"), 1u);  // the others fell in its resend period
}

// Jolokia goes away while polling: "error retrieving" lines, no metrics,
// the agent keeps running and recovers when Jolokia is back.
TEST_F(AgentTest, JolokiaGoingAwayWhilePolling) {
  RZA_NEED_JOLOKIA();
  int port = rza::testing::FreeLoopbackPort();
  auto jolokia =
      std::make_unique<JolokiaPeer>(std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_EQ(jolokia->port(), port);
  api_->SetCredentials({{"jolokia", jolokia->Url()}}, "host");
  StartAgent();
  ASSERT_TRUE(e2e::WaitFor([&] { return CassandraSeconds().size() >= 2; }, 15s)) << Log();

  jolokia.reset();
  uint32_t gone = e2e::NowSecond();
  ASSERT_TRUE(e2e::WaitFor([&] { return LogCount("error retrieving") >= 10; }, 10s)) << Log();
  for (uint32_t s : CassandraSeconds()) EXPECT_LE(s, gone + 1);

  jolokia = std::make_unique<JolokiaPeer>(std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_EQ(jolokia->port(), port);
  uint32_t back = e2e::NowSecond();
  ASSERT_TRUE(e2e::WaitFor([&] { return *CassandraSeconds().rbegin() > back; }, 10s)) << Log();
  auto r = Stop(SIGTERM);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  EXPECT_THAT(Log(), HasSubstr(e2e::kExitClean));
}

// The options come from main's own arguments: with no /proc to read (an
// empty file system mounted over it in a mount namespace of its own) the
// command line still counts. Reading /proc/self/cmdline instead dropped every
// option without a word, so the agent went on to "host-id flag required.".
TEST_F(AgentTest, CommandLineCountsWithoutProc) {
  if (!rza::testing::Executable("/usr/bin/unshare") || ::geteuid() != 0) {
    GTEST_SKIP() << "needs unshare (util-linux) and root for a mount namespace";
  }
  std::vector<std::string> agent = Args({"--log-type=stderr", "--version"});
  std::string command = "mount -t tmpfs none /proc && exec";
  for (const auto& a : agent) command += " '" + a + "'";
  Child child({"/usr/bin/unshare", "--mount", "--fork", "/bin/sh", "-c", command}, Env());
  auto r = child.Wait(20s);
  if (r.exited && r.code != 0 && r.err.find("unshare") != std::string::npos) {
    GTEST_SKIP() << "the machine refuses mount namespaces: " << r.err;
  }
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  EXPECT_EQ(r.out, "ro-zavur-azereza version 1.0.0\n");
}

// The task table as the running agent shows it. Every name the check-in
// reports must be a check-in name of the table, and every subscription that
// drops ticks shows in a point of the dropped-tick reporter under its own
// name (lower-cased): answers slower than the tick keep the check-in loop and
// the poller busy, so "SendLoop" and "getStatus" must appear there. A
// misspelt name in the wiring shows as an unknown name or as a missing point.
TEST_F(AgentTest, TaskNamesReachTheCheckinAndTheDroppedTickPoints) {
  RZA_NEED_JOLOKIA();
  JolokiaPeer jolokia({"--slow-ms", "2500"});
  ASSERT_GT(jolokia.port(), 0);
  api_->SetCredentials({{"jolokia", jolokia.Url()}}, "host");
  const std::string checkin = R"(/v2/hosts/\d+/agents/[^/]+/checkin)";
  apiserver::Answer slow;
  slow.delay = 2500ms;
  api_->Script("POST", checkin, slow);
  api_->Script("POST", checkin, apiserver::Answer{}, 1);  // start-up's own check-in, at once
  StartAgent();

  const std::string agent = "agents.ro_zavur_azereza.";
  EXPECT_TRUE(e2e::WaitFor(
      [&] {
        return !Named(agent + "sendloop.dropped_ticks").empty() &&
               !Named(agent + "getstatus.dropped_ticks").empty();
      },
      30s))
      << Log();
  auto r = Stop(SIGTERM);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;

  // The check-in names of the table's rows 2 to 9 (the poller's is seldom
  // there yet: the slow answers delay the connection).
  const std::set<std::string> table = {"sys.GetMissedMultiticks",
                                       "GetApiTraffic",
                                       "aggregator.SendToAggregator",
                                       "sendEvents",
                                       "connectToSniffer",
                                       "sendQuerySamplesToAPI",
                                       "connectToDB",
                                       "getStatus"};
  auto checkins = Api("checkin");
  ASSERT_GE(checkins.size(), 2u);
  EXPECT_TRUE((*checkins[0].json)["tasks"].empty());  // before any task started
  std::set<std::string> reported;
  for (const auto& t : (*checkins[1].json)["tasks"]) reported.insert(t["name"].get<std::string>());
  for (const auto& name : reported) EXPECT_TRUE(table.count(name)) << "unknown task " << name;
  // Started in the same instant as the loop itself; the others follow within
  // milliseconds and are almost always there too.
  EXPECT_TRUE(reported.count("sys.GetMissedMultiticks")) << checkins[1].body;

  // Every per-subscription point names a subscription of the table.
  const std::set<std::string> subscriptions = {"sendloop", "getapitraffic", "sendevents",
                                               "sendquerysamplestoapi", "getstatus"};
  for (const auto& o : aggregator_->Observations()) {
    if (o.name.rfind(agent, 0) != 0 || o.name == agent + "dropped_ticks") continue;
    std::string_view rest = std::string_view(o.name).substr(agent.size());
    if (!rest.ends_with(".dropped_ticks")) continue;
    rest.remove_suffix(std::string_view(".dropped_ticks").size());
    EXPECT_TRUE(subscriptions.count(std::string(rest))) << "unknown subscription " << rest;
  }
}

// The agent stopped for a while (a paused machine, a host under swap, a
// debugger), then continued: the dropped-tick reporter runs once late for
// the seconds it missed, then keeps to its schedule. Its count sent once per
// missed second, all stamped with the second of the wake, would be counted
// that many times wherever the counts of a second are added up.
TEST_F(AgentTest, StoppedAndContinuedSendsNoBurstOfDroppedTickCounts) {
  RZA_NEED_JOLOKIA();
  JolokiaPeer jolokia;
  ASSERT_GT(jolokia.port(), 0);
  api_->SetCredentials({{"jolokia", jolokia.Url()}}, "host");
  StartAgent();
  const std::string dropped = "agents.ro_zavur_azereza.dropped_ticks";
  ASSERT_TRUE(e2e::WaitFor([&] { return Named(dropped).size() >= 2; }, 15s)) << Log();

  ASSERT_EQ(::kill(agent_->pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(6s);
  ASSERT_EQ(::kill(agent_->pid(), SIGCONT), 0);
  const uint32_t continued = e2e::NowSecond();
  // Two rounds on the schedule after the late one.
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        for (const auto& o : Named(dropped))
          if (*o.ts >= continued + 2) return true;
        return false;
      },
      15s))
      << Log();
  auto r = Stop(SIGTERM);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;

  std::map<uint32_t, int> per_second;
  for (const auto& o : Named(dropped)) ++per_second[*o.ts];
  for (const auto& [second, n] : per_second) EXPECT_LE(n, 2) << "second " << second;
}

struct StartupCase {
  const char* name;
  std::vector<std::string> args;
  bool token;
  int status;
  std::string want;  // in standard error (or the log), or standard output for status 0
};

// The start-up failures and print-and-exit options, in the order of their checks.
TEST_F(AgentTest, StartupExitsWithTheirMessagesAndStatuses) {
  // A configuration file nested 300 000 deep used to end the agent by SIGSEGV.
  const std::string deep = dir_.Path("deep.conf");
  rza::testing::WriteFile(
      deep, R"({"x":)" + std::string(300000, '[') + "1" + std::string(300000, ']') + "}");
  const StartupCase cases[] = {
      {"bad option",
       {"--host-id=abc"},
       true,
       1,
       "invalid value \"abc\" for flag -host-id: strconv.ParseUint: parsing \"abc\": invalid "
       "syntax"},
      {"unknown option",
       {"--no-such-option"},
       true,
       1,
       "flag provided but not defined: -no-such-option"},
      {"configuration file nested too deeply",
       {"--config-file=" + deep},
       true,
       1,
       "json: exceeded max depth of 100: value nested too deeply"},
      // The size becomes a byte count in 64 bits, the count of backups an int.
      {"log size beyond the byte count",
       {"--log-max-size=9223372036855"},
       true,
       1,
       "invalid value \"9223372036855\" for flag -log-max-size: strconv.ParseInt: parsing "
       "\"9223372036855\": value out of range"},
      {"log backups beyond an int",
       {"--log-max-backups=-2147483649"},
       true,
       1,
       "invalid value \"-2147483649\" for flag -log-max-backups: strconv.ParseInt: parsing "
       "\"-2147483649\": value out of range"},
      {"help-secret before the token check", {"--help-secret"}, false, 0, "  -robust-rate="},
      {"license", {"--license"}, false, 0, "ro-zavur-azereza: usage terms"},
      {"build-version", {"--build-version"}, false, 0, "built "},
      {"help", {"--help"}, false, 0, "  -api-token="},
      {"help with a password in the API's URI",
       {"--api-uri=https://monitor:pw-s3cret@127.0.0.1:443", "--help"},
       false,
       0,
       "\"https://monitor:....@127.0.0.1:443\"\n"},
      {"version", {"--version"}, false, 0, "1.0.0"},
      {"no token, no host", {"--host-id=0"}, false, 3, "api-token flag required."},
      {"no host", {"--host-id=0"}, true, 1, "host-id flag required."},
      {"bad proxy", {"--proxy-uri=ftp://10.0.0.1:21"}, true, 4, "bad proxy:"},
      {"configuration fetch",
       {"--api-uri=http://127.0.0.1:1"},
       true,
       7,
       "failed to get config from the API:"},
      // An error about the API's address shows it as the start-up line does.
      {"configuration fetch from an address with a password and a mistyped port",
       {"--api-uri=https://monitor:pw-s3cret@127.0.0.1:44x3"},
       true,
       7,
       "failed to get config from the API: parse "
       "\"https://monitor:....@127.0.0.1:44x3/v2/hosts/42/agents/ro-zavur-azereza/config\": "
       "invalid port \":44x3\" after host\n"},
      // libcurl quotes a proxy setting that it cannot use.
      {"configuration fetch through a proxy setting libcurl refuses",
       {"--api-uri=https://api.example.invalid",
        "--proxy-uri=http://agent:pw-s3cret@ex!ample:3128"},
       true,
       7,
       "failed to get config from the API: Unsupported proxy syntax in "
       "'http://agent:....@ex!ample:3128'\n"},
      {"log type", {"--log-type=File"}, true, 1, "illegal value for --log-type:File"},
      {"binding namespace",
       {"--binding=HN=0123456789ab@(127.0.0.1:8778)"},
       true,
       1,
       "invalid binding namespace HN=0123456789ab@(127.0.0.1:8778)"},
      {"no password of the API URI in the log",
       {"--fetch-config=false", "--api-uri=http://user:pw-s3cret@127.0.0.1:1",
        "--binding=HN=0123456789ab@(127.0.0.1:8778)"},
       true,
       1,
       "] and http://user:....@127.0.0.1:1\n"},
      {"no password of the API URI in a request's error",
       {"--fetch-config=false", "--api-uri=https://monitor:pw-s3cret@127.0.0.1:44x3",
        "--binding=HN=0123456789ab@(127.0.0.1:8778)"},
       true,
       1,
       "checkin failed: parse "
       "\"https://monitor:....@127.0.0.1:44x3/v2/hosts/42/agents/ro-zavur-azereza/checkin\": "
       "invalid port \":44x3\" after host\n"},
      {"column strip expression",
       {"--strip-columns-regexp-update=a(b"},
       true,
       1,
       "Invalid strip-columns-regexp-update regexp \"a(b\" : "},
      {"comment pattern",
       {"--query-comment-pattern=[x"},
       true,
       1,
       "Invalid query-comment-pattern regexp \"[x\" : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--log-type=stderr");
    Child::Env env = Env();
    if (!c.token) env["QM_API_TOKEN"] = std::nullopt;
    Child agent(Args(args), env);
    auto r = agent.Wait(20s);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.code, c.status) << r.err;
    const std::string& where = c.status == 0 ? r.out : r.err;
    EXPECT_THAT(where, HasSubstr(c.want));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(e2e::kToken)));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("pw-s3cret")));
    if (c.status != 0) {
      EXPECT_THAT(r.err, HasSubstr("[FATAL] pid["));
    }
  }
  // help-secret shows the hidden options, help does not; both begin with
  // the program's one-line synopsis.
  Child help(Args({"--help"}), Env());
  auto h = help.Wait(10s);
  EXPECT_THAT(h.out, ::testing::StartsWith("ro-zavur-azereza is the Cassandra metrics agent: "));
  EXPECT_THAT(h.out.substr(0, h.out.find("\n\n")), Not(HasSubstr("\n")));
  EXPECT_THAT(h.out, Not(HasSubstr("  -robust-rate=")));
  EXPECT_THAT(h.out, ::testing::ContainsRegex("-api-token +\"\\*\\*\\*\\*\"\n"));
}

// Without fetching the configuration, one attempt on the defaults: nothing
// listens on 127.0.0.1:8778 in a network of its own, so the agent ends with
// status 2, the password-free line, and asked the API for nothing.
TEST_F(AgentTest, NoFetchNothingListeningExitsWithStatus2) {
  RZA_RUN_IN_SANDBOX();
  Child agent(Args({"--fetch-config=false", "--log-type=stderr"}), Env());
  auto r = agent.Wait(20s);
  EXPECT_TRUE(r.exited && r.code == 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[FATAL] pid["));
  EXPECT_THAT(r.err, HasSubstr("cannot connect to db @ {:***@:/} + {} : Get "
                               "\"http://127.0.0.1:8778/jolokia/version\": "));
  EXPECT_TRUE(Api("config").empty());
  EXPECT_TRUE(Api("config-report").empty());
  EXPECT_TRUE(Api("credentials").empty());
  EXPECT_EQ(Events("Agent Startup"), 1u);
}

// The defaults after a 404: Jolokia on its default port, in a network of its own.
TEST_F(AgentTest, NoCredentialsAtTheApiMeansTheDefaultPort) {
  RZA_NEED_JOLOKIA();
  RZA_RUN_IN_SANDBOX();
  apiserver::Answer none;
  none.status = 404;
  none.body = "{}";
  api_->Script("GET", "/v2/hosts/42/credentials", none);
  JolokiaPeer jolokia({"--port", "8778"});
  ASSERT_EQ(jolokia.port(), 8778);
  StartAgent();
  ASSERT_TRUE(e2e::WaitFor([&] { return !CassandraSeconds().empty(); }, 15s)) << Log();
  EXPECT_THAT(Log(), HasSubstr("ConnectToDB: HTTP 404 can't get credentials: "));
  ASSERT_TRUE(e2e::WaitFor([&] { return Events("Database Connection Error") == 1; }, 5s));
  auto r = Stop(SIGTERM);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  for (const auto& e : Api("events")) {
    if ((*e.json)["type"] == "Database Connection Error") {
      EXPECT_EQ((*e.json)["level"], "info");
      EXPECT_EQ((*e.json)["message"],
                "Did not find any credentials for connecting to the database; using standard "
                "ones.");
    }
  }
}

}  // namespace
