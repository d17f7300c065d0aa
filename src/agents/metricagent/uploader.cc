/*
 * Uploads queued query samples once per tick. Each round waits for a tick and then drains the
 * queue without waiting. Every record goes through the text policy and the JSON check, and the
 * records that pass are sent to the API in one call. Check-in status follows each upload's result,
 * and a summary line is logged every kSummaryTicks rounds and at the end.
 */
#include "agents/metricagent/uploader.h"

#include <cmath>

#include "agents/checkin/state.h"
#include "core/gofmt/gofmt.h"
#include "core/steady/steady.h"
#include "log/log.h"

namespace rza::agents::metricagent {

namespace {

std::string UnsupportedValue(double v) {
  return "json: unsupported value: " + core::gofmt::FormatFloat(v, 'g', -1);
}

// Walks a plan value recursively and returns the first problem found. A discarded value is
// reported as complex, and a NaN or infinite float as unsupported. Arrays and objects are searched
// element by element, and every other type has no problem.
std::string PlanProblem(const api_client::Json& j) {
  switch (j.type()) {
    case api_client::Json::value_t::discarded:
      return "json: unsupported type: complex";
    case api_client::Json::value_t::number_float: {
      double v = j.get<double>();
      return std::isfinite(v) ? std::string() : UnsupportedValue(v);
    }
    case api_client::Json::value_t::array:
    case api_client::Json::value_t::object:
      for (const auto& e : j) {
        if (std::string p = PlanProblem(e); !p.empty()) return p;
      }
      return {};
    default:
      return {};
  }
}

void Status(std::string_view word) { checkin::Update(kSendQuerySamplesTask, word, ""); }

}  // namespace

std::string JsonProblem(const api_client::QuerySample& s) {
  if (!std::isfinite(s.Latency)) return UnsupportedValue(s.Latency);
  return s.Plan ? PlanProblem(*s.Plan) : std::string();
}

RZA_STEADY void SendQuerySamplesToAPI(QuerySampleQueue& q,
                                      agents::common::polytick::TickQueue& ticks,
                                      api_client::QueriesService& api, const TextPolicy& policy) {
  int ticks_counted = 0;
  uint64_t samples_sent = 0, batches_sent = 0;
  for (;;) {
    // Take blocks until the next tick; an empty result means the tick queue is closed, and one
    // last drain and upload still runs.
    bool stop = !ticks.Take().has_value();
    std::vector<std::shared_ptr<api_client::QuerySample>> batch;
    for (;;) {
      std::shared_ptr<api_client::QuerySample> s;
      core::chan::Status st = q.TryTake(s);
      // A closed queue also ends the run after this round, and both closed and empty end the
      // drain.
      if (st == core::chan::Status::kClosed) stop = true;
      if (st != core::chan::Status::kOk) break;
      ApplyTextPolicy(policy, *s);
      // The check runs after the text policy; a record that fails it is dropped and the drain
      // continues.
      if (std::string problem = JsonProblem(*s); !problem.empty()) {
        log::Warnf("dropping query sample {}: {}", s->Query, problem);
        continue;
      }
      batch.push_back(std::move(s));
    }
    if (!batch.empty()) {
      size_t n = batch.size();
      api_client::Reply r = api.AddSamples(std::move(batch));
      if (r.err) {
        Status(checkin::kError);
        log::Warnf("error sending {} samples to API: {}", n, r.err);
      } else {
        Status(checkin::kOK);
        samples_sent += n;
        ++batches_sent;
      }
    }
    // With kSummaryTicks at 60, a summary is due on every 60th round or at stop, and is logged
    // only if something was sent since the last one.
    if (++ticks_counted >= kSummaryTicks || stop) {
      if (samples_sent != 0) {
        log::Printf("sent {} query samples ({} bundles) to API", samples_sent, batches_sent);
        samples_sent = batches_sent = 0;
      }
      ticks_counted = 0;
    }
    if (stop) return;
  }
}

}  // namespace rza::agents::metricagent
