// Jolokia answers through the poller: one tick reads the five selectors
// through a fake transport that hands back the input's answers, so every
// answer goes through Request's checks and the poller's member walk, and the
// tick's sample through both aggregator encoders. Input: five answers, each
// a status byte and a body, cut at NUL bytes (the last one runs to the end).
// The connection has a password, which no log line or error may show unless
// the input carries it itself (an error may quote an answer). The
// poller's one-pass reading of an answer must give, whenever it gives
// anything, exactly what the full decoding of that answer gives.
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "agents/metricagent/answer_scan.h"
#include "agents/metricagent/catalogue.h"
#include "agents/metricagent/jolokia.h"
#include "agents/metricagent/jolokia_full_reading.h"
#include "agents/metricagent/poller.h"
#include "core/aggregator/encode.h"
#include "support/fuzz_support.h"

namespace ma = rza::agents::metricagent;
namespace http = rza::core::http;
using rza::fuzzing::Input;

namespace {

constexpr char kPassword[] = "Zq9pW7jolokia";
constexpr size_t kSelectors = 5;

// The answers of one tick, read by the poller's five readers at once.
class Answers final : public http::Transport {
 public:
  Answers() {
    size_t i = 0;
    for (const auto& [selector, rows] : ma::BuildCatalogue()) {
      std::string_view type = std::string_view(selector).substr(0, selector.find(','));
      keys_.at(i++) = "type=" + std::string(type);
    }
  }

  rza::core::errors::Result<http::Response> Do(const http::Request& req, std::stop_token) override {
    RZA_FUZZ_CHECK(req.url.find(kPassword) == std::string::npos);
    RZA_FUZZ_CHECK(req.basic_password == kPassword);
    for (size_t i = 0; i < kSelectors; ++i) {
      size_t at = req.url.find(keys_[i]);
      if (at == std::string::npos) continue;
      size_t end = at + keys_[i].size();
      if (end < req.url.size() && req.url[end] != ',') continue;
      return answers_[i];
    }
    rza::fuzzing::Fail("request for no selector", req.url);
  }

  // The i-th answer's body when it has status 200, else none.
  const std::string* Body200(size_t i) const {
    const auto& a = answers_.at(i);
    return !a.err && a.value.status == 200 ? &a.value.body : nullptr;
  }

  // Sets the answers from the input; read only while no tick runs.
  void Load(Input& in) {
    for (auto& a : answers_) {
      uint8_t status = in.Byte();
      std::string_view body = &a == &answers_.back() ? in.Rest() : in.Text();
      a = Answer(status, body);
    }
  }

 private:
  static rza::core::errors::Result<http::Response> Answer(uint8_t status, std::string_view body) {
    static constexpr int kStatuses[] = {200, 200, 200, 200, 403, 404, 500, 302, 301, 307, 200, 204};
    if (status == 0xff) return {{}, rza::core::errors::New("connection reset by peer")};
    http::Response r;
    r.status = kStatuses[status % std::size(kStatuses)];
    r.status_text = "OK";
    if (status & 0x80) r.headers.emplace_back("Location", "http://127.0.0.1:1/");
    r.body = std::string(body);
    r.content_length = static_cast<int64_t>(r.body.size());
    return {std::move(r), {}};
  }

  std::array<std::string, kSelectors> keys_;
  std::array<rza::core::errors::Result<http::Response>, kSelectors> answers_;
};

struct Harness {
  Harness() {
    rza::fuzzing::QuietLog();
    rza::fuzzing::Secrets().push_back(kPassword);
    answers = std::make_shared<Answers>();
    auto [db, err] =
        ma::NewDivozDB(std::string("http://monitor:") + kPassword + "@127.0.0.1:8778", answers);
    if (err) rza::fuzzing::Fail("base URL", err.text());
    poller = std::make_unique<ma::Poller>(db, 42);
    for (const auto& [selector, rows] : ma::BuildCatalogue()) {
      for (const auto& [member, desc] : rows)
        metrics.insert(std::string(ma::kPointPrefix) + desc.metric_name);
    }
    metrics.insert(std::string(ma::kStatementsExecuted));
  }
  std::shared_ptr<Answers> answers;
  std::unique_ptr<ma::Poller> poller;
  std::set<std::string> metrics;
};

void CheckSample(const rza::core::telemetry::Sample& s, const Harness& h) {
  RZA_FUZZ_CHECK(s.Host == 42);
  for (const auto& [name, p] : s.Points) {
    RZA_FUZZ_CHECK(name == p.Name);
    RZA_FUZZ_CHECK(h.metrics.count(name) == 1);
    RZA_FUZZ_CHECK(p.Type == 'd' || p.Type == 'g');
  }
  auto regular = s.Points.find(std::string(ma::kRegularExecuted));
  auto prepared = s.Points.find(std::string(ma::kPreparedExecuted));
  auto sum = s.Points.find(std::string(ma::kStatementsExecuted));
  bool both = regular != s.Points.end() && prepared != s.Points.end();
  RZA_FUZZ_CHECK(both == (sum != s.Points.end()));
}

void CheckQuickReading(std::string_view body, bool wildcard, const ma::SelectorRows& rows) {
  auto quick = ma::ScanAnswer(body, wildcard, rows);
  if (!quick) return;
  auto full = rza::testing::FullJolokiaReading(body, wildcard, rows);
  RZA_FUZZ_CHECK(full.has_value());
  RZA_FUZZ_CHECK(full->size() == quick->size());
  for (const auto& p : *quick) {
    auto it = full->find(p.desc->metric_name);
    RZA_FUZZ_CHECK(it != full->end());
    RZA_FUZZ_CHECK(std::bit_cast<uint64_t>(it->second) == std::bit_cast<uint64_t>(p.value));
  }
}

void Encode(const rza::core::telemetry::Sample& s) {
  auto obs = s.GetObservations();
  std::string line;
  for (const auto& o : obs) {
    line.clear();
    rza::core::aggregator::EncodeObservation(line, o);
    RZA_FUZZ_CHECK(!line.empty());
  }
  std::string buf;
  std::span<const rza::core::telemetry::Observation> rest(obs);
  while (!rest.empty()) {
    auto batch = rza::core::aggregator::EncodeObservationsBinbuf(
        rest, buf, rza::core::aggregator::kStreamBatchLimit);
    RZA_FUZZ_CHECK(batch.count > 0 &&
                   batch.bytes.size() <= rza::core::aggregator::kStreamBatchLimit);
    rest = rest.subspan(batch.count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness;
  static const ma::Catalogue catalogue = ma::BuildCatalogue();
  rza::fuzzing::NoteInput(std::string_view(reinterpret_cast<const char*>(data), size));
  Input in(data, size);
  h->answers->Load(in);
  size_t i = 0;
  for (const auto& [selector, rows] : catalogue) {
    if (const std::string* body = h->answers->Body200(i++))
      CheckQuickReading(*body, ma::IsWildcard(selector), rows);
  }
  auto sample = h->poller->Poll(ma::Tick(std::chrono::seconds(1'700'000'000)));
  CheckSample(sample, *h);
  Encode(sample);
  return 0;
}
