// The agent end to end as a relay and a profiler: Go-written query-sample
// streams on the capture agent's socket reach the API test server with the
// text policy applied, a flood is dropped and counted, profiles are uploaded,
// and a stop signal ends the agent while the capture agent is still connected.
// None of this needs Jolokia: the connection loop keeps retrying meanwhile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "agents/metricagent/gob_fixtures.h"
#include "apiserver/gunzip.h"
#include "support/base64_decode.h"
#include "support/unix_dial.h"

namespace e2e = rza::testing::e2e;
namespace fx = rza::testing::gobfixtures;
using e2e::AgentTest;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr char kExitClean[] =
    "ro-zavur-azereza version 1.0.0 exiting on terminated [event:sent] [extra:clean]";
// Nothing listens there: the connection loop retries for the whole test.
constexpr char kNoJolokia[] = "http://127.0.0.1:1";

class RelayTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    api_->SetCredentials({{"jolokia", kNoJolokia}}, "host");
  }
  void TearDown() override {
    if (conn_ >= 0) ::close(conn_);
    AgentTest::TearDown();
  }

  std::string SocketPath() const { return dir_.Path("run") + "/ro-zavur-azereza_42/ipc"; }

  // Connects as the capture agent does.
  void Connect() {
    conn_ = rza::testing::DialUnix(SocketPath(), 30s);
    ASSERT_GE(conn_, 0) << Log();
  }
  void Send(std::string_view bytes) { ASSERT_TRUE(rza::testing::WriteAll(conn_, bytes)); }
  void Disconnect() {
    ::close(conn_);
    conn_ = -1;
  }

  // Every record the API received, in the order of the batches.
  std::vector<json> Uploaded() const {
    std::vector<json> out;
    for (const auto& r : Api("samples")) {
      if (!r.json || !r.json->is_array()) continue;
      for (const auto& s : *r.json) out.push_back(json::parse(s.dump()));
    }
    return out;
  }

  // The log lines that hold `text`.
  std::vector<std::string> Lines(const std::string& text) const {
    std::vector<std::string> out;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

  int conn_ = -1;
};

// A log line written at `level` ("WARN", "INFO").
bool At(const std::string& line, const std::string& level) {
  return line.find(" [" + level + "] pid[") != std::string::npos;
}

// Comments-only with a pattern and a whitelist: the whitelisted record keeps
// the wrapped match of its comment and loses its truncation flag, the other
// is uploaded without text; every other field arrives as Go's own JSON
// encoding of the record has it. The socket is private to the agent's user.
TEST_F(RelayTest, GoStreamReachesTheApiWithTheCommentPolicy) {
  StartAgent(
      {"--query-comment-pattern=w[a-z]+", "--sample-text-whitelist=18446744073709551615, 7"});
  Connect();
  struct stat st {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Send(fx::Stream(fx::CommittedDir(), "full"));
  ASSERT_TRUE(e2e::WaitFor([&] { return Uploaded().size() >= 2; }, 20s)) << Log();
  Disconnect();
  ASSERT_TRUE(WaitForLog("] error reading sample: EOF\n")) << Log();

  auto want = fx::Expected(fx::CommittedDir(), "full")["records"];
  ASSERT_EQ(want.size(), 2u);
  want[0]["text"] = "Lyogd2ViICov";  // base64 of "/* web */"
  want[0]["truncated"] = false;
  want[1]["text"] = nullptr;
  auto got = Uploaded();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], want[0]) << got[0].dump();
  EXPECT_EQ(got[1], want[1]) << got[1].dump();
  // The comment's literal neighbour never leaves the host.
  for (const auto& r : Api("samples")) EXPECT_THAT(r.body, Not(HasSubstr("U0VMRUNU")));

  auto warn = Lines("] error reading sample: EOF");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_TRUE(At(warn[0], "WARN")) << warn[0];
  auto r = Stop(SIGTERM);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  EXPECT_THAT(Log(), HasSubstr(kExitClean));
  EXPECT_THAT(Log(), HasSubstr("] sent 2 query samples ("));
}

// Go's 10 000-record stream at once: the queue holds 256, the rest of a run
// is dropped with one WARN and counted in one INFO line at the next put that
// succeeds (here: the stream's tail, sent once the uploads have settled).
// Every record is either uploaded or counted, and uploads keep stream order.
TEST_F(RelayTest, FloodBeyondTheQueueIsDroppedAndCounted) {
  StartAgent();
  Connect();
  const std::string stream = fx::Stream(fx::CommittedDir(), "many");
  ASSERT_GT(stream.size(), 20000u);
  const size_t tail = 10000;  // some 70 records, well below the queue's 256
  Send(std::string_view(stream).substr(0, stream.size() - tail));
  ASSERT_TRUE(WaitForLog("] collectQuerySamples: cannot queue sample\n")) << Log();

  // Settled: nothing new at the API for more than two ticks, so the handler
  // has read everything sent and the uploader has emptied the queue.
  size_t seen = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        size_t n = Uploaded().size();
        if (n != seen) {
          seen = n;
          quiet_since = std::chrono::steady_clock::now();
        }
        return n >= 256 && std::chrono::steady_clock::now() - quiet_since > 2500ms;
      },
      30s))
      << Log();

  Send(std::string_view(stream).substr(stream.size() - tail));
  Disconnect();
  ASSERT_TRUE(WaitForLog("] error reading sample: EOF\n")) << Log();

  const RE2 counted(
      R"(\] collectQuerySamples: queued sample successfully after discarding (\d+)$)");
  auto accounted = [&] {
    uint64_t dropped = 0;
    for (const auto& line : Lines("] collectQuerySamples: queued sample successfully")) {
      uint64_t n = 0;
      if (RE2::PartialMatch(line, counted, &n)) dropped += n;
    }
    return Uploaded().size() + dropped;
  };
  ASSERT_TRUE(e2e::WaitFor([&] { return accounted() >= 10000; }, 10s)) << Log();
  EXPECT_EQ(accounted(), 10000u);

  auto warns = Lines("] collectQuerySamples: cannot queue sample");
  auto infos = Lines("] collectQuerySamples: queued sample successfully after discarding ");
  ASSERT_GE(warns.size(), 1u);
  EXPECT_EQ(warns.size(), infos.size()) << Log();
  for (const auto& l : warns) EXPECT_TRUE(At(l, "WARN")) << l;
  for (const auto& l : infos) EXPECT_TRUE(At(l, "INFO")) << l;

  auto got = Uploaded();
  auto first = fx::Expected(fx::CommittedDir(), "many")["summary"]["samples"]["0"];
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], first);
  // Stream order: the generator stamps record i with 1700000000 + i / 100.
  for (size_t i = 1; i < got.size(); ++i) ASSERT_LE(got[i - 1]["ts"], got[i]["ts"]) << i;

  auto r = Stop(SIGTERM);
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
}

// A stop signal while the capture agent holds its connection open, in the
// middle of a message: the shutdown stops the socket service through its
// stop handle, which wakes the blocked read, and the agent ends in time
// with status 0 and a clean exit line.
TEST_F(RelayTest, StopWithTheCaptureAgentConnected) {
  StartAgent();
  Connect();
  const std::string stream = fx::Stream(fx::CommittedDir(), "full");
  Send(stream);
  ASSERT_TRUE(e2e::WaitFor([&] { return Uploaded().size() >= 2; }, 20s)) << Log();
  Send(std::string_view(stream).substr(0, 7));  // a message begun, never ended

  auto begin = std::chrono::steady_clock::now();
  auto r = Stop(SIGTERM);
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
  // The clean line says the shutdown finished inside its 5.5 seconds; the
  // bound on the whole leaves room for a loaded machine to reap the process.
  EXPECT_LT(took, 8s);
  EXPECT_THAT(Log(), HasSubstr(kExitClean));
  EXPECT_THAT(Log(), Not(HasSubstr("[extra:timeout:")));
}

// The profile task in the real program: each upload reaches the API at the
// type's endpoint as one base64 string holding a gzip-compressed profile
// that names the agent's own functions.
//
// The heap profile holds what was sampled (one allocation per 4096 bytes on
// average) since its first cycle set the rate. What the agent allocates in
// that first second depends on the machine: when the profile task starts
// after the start-up is done, an idle agent may allocate too little for a
// single sample. The second profile always holds the first cycle's own
// encoding and upload, which the agent's profiler code allocates: that one
// must name the agent's functions.
TEST_F(RelayTest, ProfilesReachTheApi) {
  for (std::string type : {"goroutine", "heap"}) {
    SCOPED_TRACE(type);
    api_->ClearRequests();
    StartAgent({"--profiling=" + type + "/1s"});
    // The first capture resolves the program's symbols, which takes seconds
    // under the sanitizers on a busy machine.
    ASSERT_TRUE(e2e::WaitFor([&] { return Api("profile").size() >= 2; }, 45s)) << Log();
    std::vector<std::string> profiles;
    for (const auto& up : Api("profile")) {
      EXPECT_EQ(up.path, "/v2/hosts/42/agents/ro-zavur-azereza/profiles/" + type);
      ASSERT_TRUE(up.json && up.json->is_string());
      std::string gz = rza::testing::Base64Decode(up.json->get<std::string>());
      profiles.push_back(rza::testing::apiserver::Gunzip(gz));
      ASSERT_NE(profiles.back(), "<not gzip>");
    }
    EXPECT_THAT(profiles[1], HasSubstr("rza::agents::"));
    ASSERT_TRUE(WaitForLog("] sent profile OK\n")) << Log();
    EXPECT_THAT(Log(), HasSubstr("] will send " + type + " profile every 1s\n"));

    auto r = Stop(SIGTERM);
    EXPECT_TRUE(r.exited && r.code == 0) << r.err;
    EXPECT_THAT(Log(), HasSubstr(kExitClean));
    ::unlink(dir_.Path("ro-zavur-azereza_42.log").c_str());
  }
}

// A profiling option the task refuses: its error at INFO, no profile, and
// the agent goes on with its work (the connection loop asks for credentials,
// query samples are relayed) and stops cleanly.
TEST_F(RelayTest, BadProfilingOptionIsLoggedAndTheAgentGoesOn) {
  struct Case {
    std::string option, line;
  };
  const Case cases[] = {
      {"heap", "prof: option 'heap' isn't type/duration"},
      {"heap/soon", "prof: bad duration in option 'heap/soon': time: invalid duration \"soon\""},
      {"mem/1m", "prof: bad profile type in option 'mem/1m'"},
      {"cpu/0s", "prof: bad duration in option 'cpu/0s': interval must be positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    api_->ClearRequests();
    StartAgent({"--profiling=" + c.option});
    ASSERT_TRUE(WaitForLog("] " + c.line + "\n")) << Log();
    auto lines = Lines("] " + c.line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(At(lines[0], "INFO")) << lines[0];
    if (c.option == "mem/1m") {
      EXPECT_THAT(Log(), HasSubstr("] will send mem profile every 1m0s\n"));
    }

    Connect();
    Send(fx::Stream(fx::CommittedDir(), "minimal"));
    ASSERT_TRUE(e2e::WaitFor([&] { return Uploaded().size() == 1; }, 10s)) << Log();
    Disconnect();
    EXPECT_GE(Api("credentials").size(), 1u);
    EXPECT_TRUE(Api("profile").empty());

    auto r = Stop(SIGTERM);
    EXPECT_TRUE(r.exited && r.code == 0) << r.err;
    EXPECT_THAT(Log(), HasSubstr(kExitClean));
    ::unlink(dir_.Path("ro-zavur-azereza_42.log").c_str());
  }
}

}  // namespace
