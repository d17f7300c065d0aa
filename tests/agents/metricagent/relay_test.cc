// The query-sample relay: the text policy, the link's handler (over a real
// socket, and over a scripted stream for the drop accounting) and the
// uploader against the API test server.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "agents/checkin/state.h"
#include "agents/metricagent/sample_decoder.h"
#include "agents/metricagent/sniffer.h"
#include "agents/metricagent/text_policy.h"
#include "agents/metricagent/uploader.h"
#include "api-client/client.h"
#include "apiserver/api_server.h"
#include "gob_fixtures.h"
#include "stderr_capture.h"

namespace metricagent = rza::agents::metricagent;
namespace api = rza::api_client;
namespace chan = rza::core::chan;
namespace fx = rza::testing::gobfixtures;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr size_t kQueueCapacity = 256;

struct PolicyCase {
  const char* name;
  bool disable;
  std::vector<uint64_t> whitelist;
  const char* pattern;  // nullptr: comments-only off; "*": whole comments
  uint64_t query;
  std::optional<std::string> text;
  std::optional<std::string> want;  // none: withheld
  bool want_truncated;
};

const PolicyCase kPolicy[] = {
    {"no option: text kept", false, {}, nullptr, 1, "SELECT 1", "SELECT 1", true},
    {"no option: empty text withheld", false, {}, nullptr, 1, "", std::nullopt, false},
    {"no option: no text withheld", false, {}, nullptr, 1, std::nullopt, std::nullopt, false},
    {"no option: marker withheld", false, {}, nullptr, 1, "/**/", std::nullopt, false},
    {"marker with more is text", false, {}, nullptr, 1, "/**/ x", "/**/ x", true},
    {"disabled, whitelisted", true, {7}, nullptr, 7, "SELECT 7", "SELECT 7", true},
    {"disabled, not whitelisted", true, {7}, nullptr, 8, "SELECT 8", std::nullopt, false},
    {"whole comments", true, {7}, "*", 7, "SELECT /* a */ 1 /* b */", "/*  a  b */", false},
    {"whole comments, none there", true, {7}, "*", 7, "SELECT 1", std::nullopt, false},
    {"comments, not whitelisted", true, {7}, "*", 8, "SELECT /* a */ 1", std::nullopt, false},
    {"pattern wraps the match",
     true,
     {7},
     "app:[a-z]+",
     7,
     "SELECT 1 /* app:web */",
     "/* app:web */",
     false},
    {"match already a comment", true, {7}, "/\\*.*\\*/", 7, "SELECT 1 /* x */", "/*  x */", false},
    {"no match withheld", true, {7}, "zzz", 7, "SELECT 1 /* x */", std::nullopt, false},
    // Literal data inside CQL strings never passes as comment text.
    {"comment opener inside a CQL string",
     true,
     {7},
     "*",
     7,
     "INSERT INTO t (k) VALUES ('secret /* data */')",
     std::nullopt,
     false},
    {"comment opener inside a $$ literal",
     true,
     {7},
     "*",
     7,
     "INSERT INTO t (k) VALUES ($$ secret /* data */ $$)",
     std::nullopt,
     false},
};

TEST(Policy, Table) {
  for (const PolicyCase& c : kPolicy) {
    SCOPED_TRACE(c.name);
    std::set<uint64_t> whitelist(c.whitelist.begin(), c.whitelist.end());
    std::unique_ptr<RE2> pattern;
    if (c.pattern != nullptr && std::string_view(c.pattern) != "*") {
      pattern = std::make_unique<RE2>(c.pattern);
    }
    metricagent::TextPolicy p{c.disable, c.pattern != nullptr, pattern.get(), &whitelist};
    api::QuerySample s;
    s.Query = c.query;
    s.Text = c.text;
    s.Truncated = true;
    metricagent::ApplyTextPolicy(p, s);
    EXPECT_EQ(s.Text, c.want);
    EXPECT_EQ(s.Truncated, c.want_truncated);
  }
}

// The messages of a gob stream: the type definitions before the first
// value, and each value message after them.
struct Split {
  std::string defs;
  std::vector<std::string> values;
};

Split SplitStream(const std::string& s) {
  Split out;
  size_t pos = 0;
  while (pos < s.size()) {
    auto b = static_cast<uint8_t>(s[pos]);
    size_t n = b, head = 1;
    if (b > 0x7f) {
      head = 1 + static_cast<size_t>(-static_cast<int8_t>(b));
      n = 0;
      for (size_t i = 1; i < head; ++i) n = n << 8 | static_cast<uint8_t>(s[pos + i]);
    }
    std::string msg = s.substr(pos, head + n);
    // A definition starts with a negative id, whose folded form is odd.
    auto id0 = static_cast<uint8_t>(s[pos + head]);
    uint8_t low =
        id0 <= 0x7f ? id0 : static_cast<uint8_t>(s[pos + head - static_cast<int8_t>(id0)]);
    bool def = (low & 1) != 0;
    if (def && out.values.empty()) {
      out.defs += msg;
    } else {
      out.values.push_back(msg);
    }
    pos += head + n;
  }
  return out;
}

// Hands out its chunks in order, running the hook before each chunk after
// the first (when the reader has used up everything before it).
class Scripted final : public rza::core::gob::ByteSource {
 public:
  Scripted(std::vector<std::string> chunks, std::function<void(size_t)> hook)
      : chunks_(std::move(chunks)), hook_(std::move(hook)) {}
  rza::core::errors::Result<size_t> Read(char* p, size_t n) override {
    while (i_ < chunks_.size() && off_ == chunks_[i_].size()) {
      ++i_;
      off_ = 0;
      if (i_ < chunks_.size()) hook_(i_);
    }
    if (i_ == chunks_.size()) return {0, {}};
    size_t k = std::min(n, chunks_[i_].size() - off_);
    std::memcpy(p, chunks_[i_].data() + off_, k);
    off_ += k;
    return {k, {}};
  }

 private:
  std::vector<std::string> chunks_;
  std::function<void(size_t)> hook_;
  size_t i_ = 0, off_ = 0;
};

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// 300 records while nobody takes any: 256 queued, 44 dropped with one WARN;
// the next record that fits logs the count.
TEST(Handler, DropsWhenTheQueueIsFullAndCountsThem) {
  Split split = SplitStream(fx::Stream(fx::CommittedDir(), "many"));
  ASSERT_GE(split.values.size(), 301u);
  std::string first = split.defs;
  for (size_t i = 0; i < 300; ++i) first += split.values[i];
  metricagent::QuerySampleQueue q(kQueueCapacity);
  std::string during;
  std::optional<rza::testing::StderrCapture> cap;
  cap.emplace();
  Scripted src({first, split.values[300]}, [&](size_t) {
    during = cap->Take();
    EXPECT_EQ(q.Len(), 256u);
    std::shared_ptr<api::QuerySample> s;
    while (q.TryTake(s) == chan::Status::kOk) {
    }
    cap.emplace();
  });
  metricagent::handleSamples(src, q, false);
  std::string after = cap->Take();
  EXPECT_EQ(Count(during, "[WARN] pid["), 1u) << during;
  EXPECT_NE(during.find("] collectQuerySamples: cannot queue sample\n"), std::string::npos);
  EXPECT_NE(after.find("[INFO] pid["), std::string::npos) << after;
  EXPECT_NE(after.find("] collectQuerySamples: queued sample successfully after discarding 44\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("[WARN] pid["), std::string::npos);
  EXPECT_NE(after.find("] error reading sample: EOF\n"), std::string::npos) << after;
  EXPECT_EQ(q.Len(), 1u);
}

std::string StatusOf(const std::string& task) {
  for (const auto& t : rza::agents::checkin::Tasks()) {
    if (t.Name == task) return t.Status;
  }
  return "";
}

int Dial(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// The capture agent's stream over the real socket: records arrive in order,
// its disconnect ends the handler with "error reading sample: EOF", and the
// link takes the next connection.
TEST(Handler, ReadsAGoStreamFromTheSocket) {
  rza::testing::TempDir dir;
  std::string path = metricagent::SnifferSocketPath(dir.Path("run"), "ro-zavur-azereza", 42);
  EXPECT_EQ(path, dir.Path("run") + "/ro-zavur-azereza_42/ipc");
  metricagent::QuerySampleQueue q(kQueueCapacity);
  auto cts = metricagent::ConnectToSniffer(path, nullptr, {metricagent::SnifferHandler(q)});
  std::string stream = fx::Stream(fx::CommittedDir(), "full");
  for (int round = 0; round < 2; ++round) {
    rza::testing::StderrCapture cap;
    int c = Dial(path);
    ASSERT_GE(c, 0);
    ASSERT_EQ(::write(c, stream.data(), stream.size()), ssize_t(stream.size()));
    std::shared_ptr<api::QuerySample> s;
    ASSERT_EQ(q.TakeFor(s, 10s), chan::Status::kOk);
    EXPECT_EQ(s->Query, UINT64_MAX);
    EXPECT_EQ(s->Database, "shop");
    ASSERT_EQ(q.TakeFor(s, 10s), chan::Status::kOk);
    EXPECT_EQ(s->Text, "second");
    EXPECT_EQ(StatusOf("connectToSniffer"), "OK");
    ::close(c);
    for (int i = 0; i < 1000 && StatusOf("collectQuerySamples") != "Exited"; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(StatusOf("collectQuerySamples"), "Exited");
    std::string out = cap.Take();
    EXPECT_NE(out.find("[WARN] pid["), std::string::npos) << out;
    EXPECT_NE(out.find("] error reading sample: EOF\n"), std::string::npos) << out;
  }
  cts.exitRequest->Close();
  bool v;
  EXPECT_EQ(cts.exitCompleted->TakeFor(v, 10s), chan::Status::kClosed);
}

constexpr char kToken[] = "relay-token";

// The uploader on its own task, with ticks the test gives one at a time (a
// tick on the rendezvous queue is taken only after the previous pass has
// ended; a pass has drained the queue once its request is in).
class Uploader : public ::testing::Test {
 protected:
  void SetUp() override {
    api::SetBaseURI(server_.BaseURI());
    task_ = std::thread(
        [this] { metricagent::SendQuerySamplesToAPI(q_, ticks_, client_.Queries, policy_); });
  }
  void TearDown() override {
    if (task_.joinable()) {
      ticks_.TryClose();
      task_.join();
    }
  }
  void Tick() { ticks_.Put(std::chrono::system_clock::now()); }
  // Waits for the pass of the last tick to end.
  void Finish() {
    ticks_.Close();
    task_.join();
  }
  void Add(std::shared_ptr<api::QuerySample> s) {
    ASSERT_EQ(q_.TryPut(std::move(s)), chan::Status::kOk);
  }
  std::vector<json> Batches() {
    std::vector<json> out;
    for (const auto& r : server_.RequestsTo("samples")) out.push_back(json::parse(r.body));
    return out;
  }

  rza::testing::apiserver::Server server_{rza::testing::apiserver::Options{kToken}};
  api::Client client_{kToken};
  metricagent::QuerySampleQueue q_{kQueueCapacity};
  rza::agents::common::polytick::TickQueue ticks_{0};
  std::set<uint64_t> whitelist_;
  metricagent::TextPolicy policy_{false, false, nullptr, &whitelist_};
  std::thread task_;
};

std::vector<std::shared_ptr<api::QuerySample>> FixtureRecords(const std::string& name) {
  std::string stream = fx::Stream(fx::CommittedDir(), name);
  rza::core::gob::MemorySource src(stream);
  metricagent::SampleDecoder dec(src);
  std::vector<std::shared_ptr<api::QuerySample>> out;
  for (;;) {
    auto [s, err] = dec.Next();
    if (err) return out;
    out.push_back(std::move(s));
  }
}

// Records that JSON cannot hold are dropped with a warning; the others go,
// as Go's JSON encoder writes them (invalid UTF-8 replaced, not refused).
TEST_F(Uploader, UnrepresentableRecordsAreDroppedAlone) {
  for (auto& s : FixtureRecords("unrepresentable")) Add(std::move(s));
  rza::testing::StderrCapture cap;
  Tick();
  Finish();
  std::string out = cap.Take();
  EXPECT_EQ(Count(out, "[WARN] pid["), 4u) << out;
  EXPECT_NE(out.find("] dropping query sample 2: json: unsupported value: NaN\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("] dropping query sample 3: json: unsupported type: complex\n"),
            std::string::npos);
  EXPECT_NE(out.find("] dropping query sample 5: json: unsupported value: -Inf\n"),
            std::string::npos);
  EXPECT_NE(out.find("] sent 3 query samples (1 bundles) to API\n"), std::string::npos) << out;
  json want = json::array();
  json expected = fx::Expected(fx::CommittedDir(), "unrepresentable");
  for (const json& r : expected["records"]) {
    if (!r.contains("unsupported")) want.push_back(r);
  }
  auto batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], want);
}

class UploaderWithPolicy : public Uploader {
 protected:
  void SetUp() override {
    whitelist_ = {2};
    policy_.DisableSamplingText = true;
    Uploader::SetUp();
  }
};

TEST_F(UploaderWithPolicy, AppliesThePolicyToEachRecord) {
  for (uint64_t id : {1, 2}) {
    auto s = std::make_shared<api::QuerySample>();
    s->Query = id;
    s->Text = "SELECT " + std::to_string(id);
    s->Truncated = true;
    Add(s);
  }
  Tick();
  Finish();
  auto batches = Batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 2u);
  EXPECT_TRUE(batches[0][0]["text"].is_null());
  EXPECT_EQ(batches[0][0]["truncated"], false);
  EXPECT_EQ(batches[0][1]["text"], api::Base64("SELECT 2"));
  EXPECT_EQ(batches[0][1]["truncated"], true);
}

TEST_F(Uploader, OneSummaryPer60Ticks) {
  rza::testing::StderrCapture cap;
  for (int i = 0; i < 60; ++i) {
    auto s = std::make_shared<api::QuerySample>();
    s->Query = static_cast<uint64_t>(i);
    Add(s);
    Tick();
    // The pass has drained the queue once its request is in.
    ASSERT_TRUE(server_.WaitForRequests(static_cast<size_t>(i + 1)));
  }
  // 60 ticks without uploads after that: no line.
  for (int i = 0; i < 60; ++i) Tick();
  Finish();
  std::string out = cap.Take();
  EXPECT_EQ(Count(out, "query samples"), 1u) << out;
  EXPECT_NE(out.find("] sent 60 query samples (60 bundles) to API\n"), std::string::npos) << out;
  EXPECT_EQ(Batches().size(), 60u);
}

TEST_F(Uploader, AFailedBatchIsLoggedAndDropped) {
  server_.Script("POST", "/v2/queries/samples", {500, "{}"}, 1);
  for (int i = 0; i < 2; ++i) Add(std::make_shared<api::QuerySample>());
  rza::testing::StderrCapture cap;
  Tick();
  ASSERT_TRUE(server_.WaitForRequests(1));
  Add(std::make_shared<api::QuerySample>());
  Tick();
  ASSERT_TRUE(server_.WaitForRequests(2));
  Tick();  // an empty pass: no request
  Finish();
  std::string out = cap.Take();
  EXPECT_NE(out.find("] error sending 2 samples to API: HTTP Status Code: 500"), std::string::npos)
      << out;
  EXPECT_EQ(StatusOf("sendQuerySamplesToAPI"), "OK");
  // The failed batch is not sent again: the second request holds only the new record.
  auto batches = Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[1].size(), 1u);
  EXPECT_NE(out.find("] sent 1 query samples (1 bundles) to API\n"), std::string::npos) << out;
}

// The queue closing ends the uploader after one last upload.
TEST_F(Uploader, TheLastPassAfterTheQueueCloses) {
  for (int i = 0; i < 3; ++i) Add(std::make_shared<api::QuerySample>());
  q_.Close();
  rza::testing::StderrCapture cap;
  Tick();
  task_.join();
  std::string out = cap.Take();
  EXPECT_NE(out.find("] sent 3 query samples (1 bundles) to API\n"), std::string::npos) << out;
  ASSERT_EQ(Batches().size(), 1u);
}

}  // namespace
