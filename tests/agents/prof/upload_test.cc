// The upload through the API client: each profile type reaches the API test
// server at its endpoint, as one base64 JSON string that decodes to a
// profile the standard pprof reader reads; an API that cannot be reached
// gives one WARN per cycle and no growth.

#include "agents/prof/upload.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "api-client/client.h"
#include "apiserver/api_server.h"
#include "core/chan/chan.h"
#include "core/chan/latch.h"
#include "core/task/task.h"
#include "prof_fixture.h"
#include "support/base64_decode.h"
#include "support/closed_port.h"

namespace rza::agents::prof {
namespace {
using std::chrono::minutes;
using ::testing::HasSubstr;
namespace apiserver = rza::testing::apiserver;

constexpr char kToken[] = "prof-test-token";
constexpr uint64_t kHost = 42;
constexpr char kAgent[] = "ro-zavur-azereza";

using rza::testing::Base64Decode;

class ApiUpload : public testing::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    server_ = std::make_unique<apiserver::Server>(apiserver::Options{.token = kToken});
    api_client::SetBaseURI(server_->BaseURI());
  }
  std::unique_ptr<apiserver::Server> server_;
  api_client::Client client_{kToken};
};

// Something of each kind for the profiles to show, all in functions whose
// names end in "ForUpload": a parked task, live allocations, a blocked take.
[[gnu::noinline]] void ParkForUpload(core::chan::Latch& release) {
  release.Wait();
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}
[[gnu::noinline]] core::task::Handle StartTaskForUpload(core::chan::Latch& release) {
  core::task::Handle h = core::task::Go("prof-test.up", [&release] { ParkForUpload(release); });
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
  return h;
}
[[gnu::noinline]] std::vector<std::unique_ptr<char[]>> AllocateForUpload() {
  std::vector<std::unique_ptr<char[]>> kept;
  for (int i = 0; i < 1024; ++i) kept.emplace_back(new char[1024]);
  return kept;
}
[[gnu::noinline]] void BlockForUpload(core::chan::Chan<int>& ch) {
  (void)ch.Take();
  asm volatile("" ::: "memory");  // keeps the call out of tail position: this frame stays
}

struct Activity {
  core::chan::Latch release;
  core::task::Handle task;
  std::vector<std::unique_ptr<char[]>> kept;

  Activity() {
    task = StartTaskForUpload(release);
    kept = AllocateForUpload();
    core::chan::Chan<int> ch;
    std::atomic<bool> going{false};
    std::thread t([&] {
      going = true;
      BlockForUpload(ch);
    });
    while (!going) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ch.Put(1);
    t.join();
    while (!testing::TaskLive("prof-test.up")) std::this_thread::yield();  // counted once it runs
  }
  ~Activity() {
    release.Close();
    task.Wait();
  }
};

TEST_F(ApiUpload, EachTypeArrivesAsABase64ProfileAtItsEndpoint) {
  if (testing::GoBinary().empty()) GTEST_SKIP() << "Go is not installed: no pprof reader";
  const std::pair<const char*, const char*> kinds[] = {
      {"heap", "inuse_space/bytes"},
      {"block", "delay/nanoseconds"},
      {"goroutine", "goroutine/count"},
      {"threadcreate", "threadcreate/count"},
  };
  for (const auto& [type, values] : kinds) {
    server_->ClearRequests();
    testing::TaskRun run(std::string(type) + "/1m", ApiSender(client_, kHost, kAgent));
    ASSERT_TRUE(run.clock().WaitForSleepers(1));  // the sampling rates are set
    Activity activity;
    run.Cycle(minutes(1));
    (void)run.Stop();  // its result is not what this test checks
    auto reqs = server_->RequestsTo("profile");
    ASSERT_EQ(reqs.size(), 1u) << type;
    EXPECT_EQ(reqs[0].path, std::string("/v2/hosts/42/agents/ro-zavur-azereza/profiles/") + type);
    ASSERT_TRUE(reqs[0].json && reqs[0].json->is_string()) << type;
    auto raw = testing::PprofRaw(Base64Decode(reqs[0].json->get<std::string>()));
    ASSERT_TRUE(raw);
    EXPECT_THAT(*raw, HasSubstr(values)) << type;
    EXPECT_THAT(*raw, HasSubstr("ForUpload")) << type;
  }
  EXPECT_THAT(Messages(), ::testing::Contains("INFO sent profile OK"));
}

[[gnu::noinline]] void SpinForApiCpuProfile(const std::atomic<bool>& stop) {
  volatile uint64_t x = 0;
  while (!stop.load(std::memory_order_relaxed)) x = x * 31 + 7;
}

TEST_F(ApiUpload, CpuProfileArrivesWithTheBusyLoopNamed) {
  if (testing::GoBinary().empty()) GTEST_SKIP() << "Go is not installed: no pprof reader";
  std::atomic<bool> stop{false};
  std::thread busy([&] { SpinForApiCpuProfile(stop); });
  std::stop_source done;
  Env env;  // the real clock: CPU samples need real CPU time
  env.stop = done.get_token();
  const Sender api = ApiSender(client_, kHost, kAgent);
  env.send = [&](std::string_view type, std::string_view bytes) {
    done.request_stop();
    return api(type, bytes);
  };
  EXPECT_FALSE(prof::Run(env, "cpu/500ms"));
  stop = true;
  busy.join();
  auto reqs = server_->RequestsTo("profile");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v2/hosts/42/agents/ro-zavur-azereza/profiles/cpu");
  ASSERT_TRUE(reqs[0].json && reqs[0].json->is_string());
  auto raw = testing::PprofRaw(Base64Decode(reqs[0].json->get<std::string>()));
  ASSERT_TRUE(raw);
  EXPECT_THAT(*raw, HasSubstr("samples/count cpu/nanoseconds"));
  EXPECT_THAT(*raw, HasSubstr("SpinForApiCpuProfile"));
}

int ClosedPort() {
  const int port = rza::testing::ClosedLoopbackPort();
  EXPECT_GT(port, 0);
  return port;
}

TEST_F(ApiUpload, AnUnreachableApiGivesOneWarnPerCycle) {
  api_client::SetBaseURI("http://127.0.0.1:" + std::to_string(ClosedPort()));
  testing::TaskRun run("goroutine/10s", ApiSender(client_, kHost, kAgent));
  for (int i = 0; i < 3; ++i) run.Cycle(std::chrono::seconds(10));
  ASSERT_TRUE(run.clock().WaitForSleepers(1));  // the third cycle's line is written
  (void)run.Stop();                             // its result is not what this test checks
  std::vector<std::string> warns;
  for (const auto& m : Messages())
    if (m.starts_with("WARN ")) warns.push_back(m);
  ASSERT_EQ(warns.size(), 3u) << ::testing::PrintToString(Messages());
  for (const auto& w : warns) {
    EXPECT_GT(w.size(), 5u);
    EXPECT_THAT(w, ::testing::Not(HasSubstr(kToken)));
  }
  EXPECT_THAT(Messages(), ::testing::Not(::testing::Contains("INFO sent profile OK")));
}

TEST_F(ApiUpload, AnUnreachableApiHoldsNoMemoryFromCycleToCycle) {
  api_client::SetBaseURI("http://127.0.0.1:" + std::to_string(ClosedPort()));
  Capture(false);  // count the lines only: kept lines would be growth too
  testing::TaskRun run("threadcreate/10s", ApiSender(client_, kHost, kAgent));
  run.KeepUploads(false);
  for (int i = 0; i < 5; ++i) run.Cycle(std::chrono::seconds(10));  // warm up the caches
  ASSERT_TRUE(run.clock().WaitForSleepers(1));
  const int64_t start = testing::AllocatedBytes();
  constexpr int kCycles = 30;
  for (int i = 0; i < kCycles; ++i) run.Cycle(std::chrono::seconds(10));
  ASSERT_TRUE(run.clock().WaitForSleepers(1));
  const int64_t growth = testing::AllocatedBytes() - start;
  EXPECT_EQ(lines_->Warns(), 5 + kCycles);
  EXPECT_LT(growth, 64 * 1024) << "bytes allocated over " << kCycles << " cycles";
  (void)run.Stop();  // its result is not what this test checks
}
}  // namespace
}  // namespace rza::agents::prof
