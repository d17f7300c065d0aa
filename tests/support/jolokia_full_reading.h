#pragma once
// The full decoding of one Jolokia read answer as the client and the poller
// do it, which the poller's one-pass reading is held to: the first value of
// the body, the answer's checks, then the catalogued members. None when it
// errs or warns (a catalogued member that gives no point is a warning).
// Keyed by metric name, without the point prefix.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/metricagent/catalogue.h"
#include "agents/metricagent/poller.h"

namespace rza::testing {

inline std::optional<std::map<std::string, double>> FullJolokiaReading(
    std::string_view body, bool wildcard, const agents::metricagent::SelectorRows& rows) {
  namespace ma = agents::metricagent;
  using nlohmann::json;
  json doc;
  try {
    nlohmann::detail::json_sax_dom_parser<json> dom(doc, true);
    json::sax_parse(body, &dom, json::input_format_t::json, /*strict=*/false);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object() || doc.empty()) return std::nullopt;
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_number() || status->get<double>() != 200) {
    return std::nullopt;
  }
  auto request = doc.find("request");
  if (request == doc.end() || !request->is_object() || request->empty()) return std::nullopt;
  auto value = doc.find("value");
  if (value == doc.end() || !value->is_object() || value->empty()) return std::nullopt;
  core::telemetry::Sample sample;
  std::mutex mu;
  ma::TakeMembers(*value, wildcard, rows, mu, sample);
  std::map<std::string, double> out;
  for (const auto& [name, specimen] : sample.Points) {
    out[name.substr(ma::kPointPrefix.size())] = specimen.Value;
  }
  for (const auto& [member, desc] : rows) {
    if (value->contains(member) && !out.contains(desc.metric_name)) return std::nullopt;
  }
  return out;
}

}  // namespace rza::testing
