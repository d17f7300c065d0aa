#pragma once
// The full decoding of one Jolokia read answer as the client and the poller
// do it, which the poller's quick reading is held to: the answer's checks
// (CheckAnswer), then the catalogued members (TakeMembers). None when it
// errs or warns (a catalogued member that gives no point is a warning).
// Keyed by metric name, without the point prefix.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agents/metricagent/catalogue.h"
#include "agents/metricagent/jolokia.h"
#include "agents/metricagent/poller.h"

namespace rza::testing {

inline std::optional<std::map<std::string, double>> FullJolokiaReading(
    std::string_view body, bool wildcard, const agents::metricagent::SelectorRows& rows) {
  namespace ma = agents::metricagent;
  auto [answer, err] = ma::CheckAnswer(ma::JolokiaReply{200, std::string(body)});
  if (err) return std::nullopt;
  core::telemetry::Sample sample;
  ma::TakeMembers(answer.value, wildcard, rows, sample);
  std::map<std::string, double> out;
  for (const auto& [name, specimen] : sample.Points) {
    out[name.substr(ma::kPointPrefix.size())] = specimen.Value;
  }
  for (const auto& [member, desc] : rows) {
    if (answer.value.contains(member) && !out.contains(desc.metric_name)) return std::nullopt;
  }
  return out;
}

}  // namespace rza::testing
