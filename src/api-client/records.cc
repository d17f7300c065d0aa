/*
 * Converts the API's records to JSON for sending: each ToJson builds the record's object (or, for
 * a batch, an array), leaving some optional fields out when empty or zero, and nested records go
 * through the other overloads. Dump renders a value as compact text, and Base64 encodes query
 * text.
 */
#include "api-client/records.h"

#include <openssl/evp.h>

#include "core/fault/fault.h"
#include "core/steady/steady.h"

namespace rza::api_client {

std::string Base64(std::string_view bytes) {
  // Four characters per started group of three bytes: 5 bytes take 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes and returns int lengths, so the input is capped to keep the encoded
  // length within int as well.
  if (bytes.size() > static_cast<size_t>(INT32_MAX / 2))
    core::fault::Raise("base64 input too long");
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

RZA_STEADY std::string Dump(const Json& j) {
  // Compact text, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json ToJson(const Event& e) {
  Json j = Json::object();
  j["start"] = e.Start;
  j["uuid"] = e.UUID;
  j["host"] = e.Host;
  j["type"] = e.Type;
  if (!e.Category.empty()) j["category"] = e.Category;
  j["metric"] = e.Metric;
  j["duration"] = e.Duration;
  j["level"] = e.Level;
  j["score"] = e.Score;
  // The digest is sent as decimal text, not as a JSON number.
  j["digest"] = std::to_string(e.Digest);
  j["message"] = e.Message;
  j["meta"] = e.Meta;
  if (!e.Action.empty()) j["action"] = e.Action;
  // A zero alert and a false internal flag leave their keys out.
  if (e.Alert != 0) j["alert"] = e.Alert;
  if (e.Internal) j["internal"] = true;
  return j;
}

Json ToJson(const RuleResult& r) {
  Json j = Json::object();
  j["id"] = r.Id;
  if (!r.Message.empty()) j["message"] = r.Message;
  return j;
}

Json ToJson(const ExplainError& e) {
  Json j = Json::object();
  j["code"] = e.Code;
  j["message"] = e.Message;
  return j;
}

Json ToJson(const QuerySample& s) {
  Json j = Json::object();
  j["query"] = std::to_string(s.Query);
  j["db"] = s.Database;
  j["user"] = s.User;
  j["origin"] = s.Origin;
  j["applicationName"] = s.ApplicationName;
  j["host"] = s.Host;
  j["ts"] = s.Ts;
  j["latency"] = s.Latency;
  // Absent text is null; present text, even empty, goes base64-encoded.
  j["text"] = s.Text ? Json(Base64(*s.Text)) : Json(nullptr);
  j["truncated"] = s.Truncated;
  if (!s.SampleError.empty()) j["sampleerror"] = s.SampleError;
  if (s.SampleWarnings != 0) j["samplewarnings"] = s.SampleWarnings;
  if (s.Plan) j["plan"] = *s.Plan;
  // No rule list is sent as null, not as an empty array, under the capitalised key.
  if (s.FailedRules) {
    Json rules = Json::array();
    for (const auto& r : *s.FailedRules) rules.push_back(ToJson(r));
    j["FailedRules"] = std::move(rules);
  } else {
    j["FailedRules"] = nullptr;
  }
  if (s.Explain) j["explainError"] = ToJson(*s.Explain);
  if (!s.ConnectionId.empty()) j["connectionId"] = s.ConnectionId;
  return j;
}

Json ToJson(const QuerySampleBatch& batch) {
  // A null batch is JSON null, and each null entry becomes null in the array.
  if (!batch) return Json(nullptr);
  Json j = Json::array();
  for (const auto& s : *batch) j.push_back(s ? ToJson(*s) : Json(nullptr));
  return j;
}

RZA_STEADY Json ToJson(const AgentTaskStatus& t) {
  Json j = Json::object();
  j["name"] = t.Name;
  j["status"] = t.Status;
  j["event"] = t.Event;
  j["ts"] = t.Ts;
  return j;
}

RZA_STEADY Json ToJson(const AgentStatus& s) {
  Json j = Json::object();
  j["pid"] = s.Pid;
  j["version"] = s.Version;
  j["started"] = s.Started;
  j["sha"] = s.Sha;
  j["ts"] = s.Ts;
  Json tasks = Json::array();
  for (const auto& t : s.Tasks) tasks.push_back(ToJson(t));
  j["tasks"] = std::move(tasks);
  return j;
}

Json ToJson(const ConfigData& c) {
  Json elems = Json::object();
  // Each element is keyed by its name and holds its Value and Sensitive flag.
  for (const auto& [name, e] : c.Elems) {
    Json el = Json::object();
    el["Value"] = e.Value;
    el["Sensitive"] = e.Sensitive;
    elems[name] = std::move(el);
  }
  Json j = Json::object();
  j["Elems"] = std::move(elems);
  return j;
}

}  // namespace rza::api_client
