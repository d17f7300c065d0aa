// The CPU cost of the metric poller on the Jolokia peer's real answers
// (testdata/, recorded by tests/peers/jolokia/record.sh):
//  - BM_ParseAnswer: one answer alone, decoded in full: the answer checks,
//    the JSON decode and the catalogue lookups, from the body to the points;
//  - BM_QuickReadTick: the quick reading of a tick's five answers alone, from
//    the bodies to the points, as the poller takes sound answers;
//  - BM_PollTick: one tick without the network: the five reads of a tick
//    (given together, driven by the poller's task), parse, and the sample;
//  - BM_PollTickOverLoopback: the same through libcurl to an HTTP server on
//    loopback in this process (so its CPU counts too);
//  - BM_BareLibcurlOverLoopback: the floor under the previous one: the same
//    five GETs through libcurl's multi interface alone, kept connections,
//    bodies only collected, to the same server.
// The last three measure process CPU time, so every thread of the process
// counts.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "agents/metricagent/answer_scan.h"
#include "agents/metricagent/poller.h"
#include "support/loopback_http.h"

namespace http = rza::core::http;
namespace ma = rza::agents::metricagent;

namespace {

std::string Read(const std::string& name) {
  std::ifstream in(RZA_SOURCE_DIR "/bench/agents/metricagent/testdata/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Request URL path (as the client sends it) to the recorded answer.
const std::map<std::string, std::string>& Answers() {
  static const auto* answers = [] {
    auto* m = new std::map<std::string, std::string>();
    const std::string p = "/jolokia/read/org.apache.cassandra.metrics:";
    (*m)[p + "type=Cache,scope=%2A,name=%2A"] = Read("cache.json");
    (*m)[p + "type=ClientRequest,scope=Read,name=%2A"] = Read("clientrequest.json");
    (*m)[p + "type=CommitLog,name=%2A"] = Read("commitlog.json");
    (*m)[p + "type=Compaction,name=PendingTasks"] = Read("compaction.json");
    (*m)[p + "type=CQL,name=%2A"] = Read("cql.json");
    return m;
  }();
  return *answers;
}

// Answers from memory, as the HTTP layer would hand them over.
class RecordedTransport final : public http::Transport {
 public:
  rza::core::errors::Result<http::Response> Do(const http::Request& req, std::stop_token) override {
    http::Response r;
    r.status = 200;
    r.status_text = "OK";
    auto path = req.url.substr(req.url.find('/', std::string("http://").size()));
    auto it = Answers().find(path);
    if (it == Answers().end())
      return {{}, rza::core::errors::New("no recorded answer for " + path)};
    r.body = it->second;
    r.content_length = static_cast<int64_t>(r.body.size());
    return {std::move(r), {}};
  }
};

void BM_ParseAnswer(benchmark::State& state) {
  auto [db, err] = ma::NewDivozDB("http://127.0.0.1:8778", std::make_shared<RecordedTransport>());
  const ma::Catalogue catalogue = ma::BuildCatalogue();
  const std::string selector = "Cache,*,*";
  const auto& rows = catalogue.at(selector);
  const std::string request = ma::SelectorRequest(selector);
  for (auto _ : state) {
    rza::core::telemetry::Sample sample;
    auto [answer, rerr] = db->Request("read", request);
    if (rerr) state.SkipWithError(rerr.text().c_str());
    ma::TakeMembers(answer.value, true, rows, sample);
    benchmark::DoNotOptimize(sample);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Read("cache.json").size()));
}
BENCHMARK(BM_ParseAnswer);

void BM_QuickReadTick(benchmark::State& state) {
  struct Read {
    bool wildcard;
    const ma::SelectorRows* rows;
    std::string body;
  };
  const ma::Catalogue catalogue = ma::BuildCatalogue();
  std::vector<Read> reads;
  for (const auto& [selector, rows] : catalogue) {
    std::string path = "/jolokia/read/" + ma::SelectorRequest(selector);
    for (size_t i; (i = path.find('*')) != std::string::npos;) path.replace(i, 1, "%2A");
    reads.push_back({ma::IsWildcard(selector), &rows, Answers().at(path)});
  }
  for (auto _ : state) {
    size_t n = 0;
    for (const Read& r : reads) {
      auto points = ma::ScanAnswer(r.body, r.wildcard, *r.rows);
      if (!points) state.SkipWithError("not read quickly");
      n += points ? points->size() : 0;
    }
    if (n != 27) state.SkipWithError("incomplete tick");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_QuickReadTick);

// Ticks until the benchmark has enough; every sample must be complete.
void RunTicks(benchmark::State& state, std::shared_ptr<ma::DivozDB> db) {
  ma::Poller poller(std::move(db), 1);
  const auto tick = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto sample = poller.Poll(tick);
    if (sample.Points.size() != 28) state.SkipWithError("incomplete sample");
    benchmark::DoNotOptimize(sample);
  }
}

void BM_PollTick(benchmark::State& state) {
  RunTicks(state,
           ma::NewDivozDB("http://127.0.0.1:8778", std::make_shared<RecordedTransport>()).value);
}
BENCHMARK(BM_PollTick)->MeasureProcessCPUTime()->UseRealTime();

void ServeAnswers(rza::testing::LoopbackHttpServer& server) {
  server.server().Get(
      R"(/jolokia/read/.*)", [](const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path;
        for (size_t i; (i = path.find('*')) != std::string::npos;) path.replace(i, 1, "%2A");
        auto it = Answers().find(path);
        res.set_content(it == Answers().end() ? "" : it->second, "text/plain;charset=utf-8");
      });
  server.server().set_tcp_nodelay(true);
  server.Start();
}

void BM_PollTickOverLoopback(benchmark::State& state) {
  rza::testing::LoopbackHttpServer server;
  ServeAnswers(server);
  RunTicks(state, ma::NewDivozDB(server.Url(), http::NewCurlTransport()).value);
}
BENCHMARK(BM_PollTickOverLoopback)->MeasureProcessCPUTime()->UseRealTime();

size_t Collect(char* data, size_t size, size_t n, void* body) {
  static_cast<std::string*>(body)->append(data, size * n);
  return size * n;
}

void BM_BareLibcurlOverLoopback(benchmark::State& state) {
  rza::testing::LoopbackHttpServer server;
  ServeAnswers(server);
  std::vector<std::string> urls;
  for (const auto& [path, answer] : Answers()) urls.push_back(server.Url() + path);
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> easy(urls.size());
  std::vector<std::string> bodies(urls.size());
  for (auto& e : easy) e = curl_easy_init();
  for (auto _ : state) {
    for (size_t i = 0; i < easy.size(); ++i) {
      bodies[i].clear();
      curl_easy_setopt(easy[i], CURLOPT_URL, urls[i].c_str());
      curl_easy_setopt(easy[i], CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy[i], CURLOPT_WRITEFUNCTION, Collect);
      curl_easy_setopt(easy[i], CURLOPT_WRITEDATA, &bodies[i]);
      curl_multi_add_handle(multi, easy[i]);
    }
    for (int running = 1; running != 0;) {
      curl_multi_perform(multi, &running);
      if (running != 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->data.result != CURLE_OK) state.SkipWithError("failed");
    }
    for (size_t i = 0; i < easy.size(); ++i) {
      curl_multi_remove_handle(multi, easy[i]);
      if (bodies[i].empty()) state.SkipWithError("empty answer");
    }
  }
  for (auto* e : easy) curl_easy_cleanup(e);
  curl_multi_cleanup(multi);
}
BENCHMARK(BM_BareLibcurlOverLoopback)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
