#pragma once
// The records that cross the wire to the monitoring service, and their JSON
// forms. Key order is part of the form: every record is written with
// nlohmann::ordered_json in the order of its fields.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rza::api_client {

using Json = nlohmann::ordered_json;
using StringMap = std::map<std::string, std::string>;

// One event for the service (also the element of the events queue).
struct Event {
  uint32_t Start = 0;  // Unix seconds
  std::string UUID;
  uint64_t Host = 0;
  std::string Type;
  std::string Category;  // omitted when empty
  std::string Metric;
  double Duration = 0;
  std::string Level;
  double Score = 0;
  uint64_t Digest = 0;  // written as decimal text
  std::string Message;
  std::string Meta;
  std::string Action;     // omitted when empty
  uint32_t Alert = 0;     // omitted when 0
  bool Internal = false;  // omitted when false
};

struct RuleResult {
  std::string Id;
  std::string Message;  // omitted when empty
};

struct ExplainError {
  int64_t Code = 0;
  std::string Message;
};

// One sampled query, as the capture agent sends it.
struct QuerySample {
  uint64_t Query = 0;  // written as decimal text
  std::string Database;
  std::string User;
  std::string Origin;
  std::string ApplicationName;
  uint64_t Host = 0;
  uint32_t Ts = 0;
  double Latency = 0;
  std::optional<std::string> Text;  // bytes; base64, null when absent
  bool Truncated = false;
  std::string SampleError;                             // omitted when empty
  uint32_t SampleWarnings = 0;                         // omitted when 0
  std::optional<Json> Plan;                            // as received; omitted when absent
  std::optional<std::vector<RuleResult>> FailedRules;  // null when absent
  std::optional<ExplainError> Explain;                 // "explainError"; omitted when absent
  std::string ConnectionId;                            // omitted when empty
};

// A batch of query samples; none is sent as null, an empty list as [].
using QuerySampleBatch = std::optional<std::vector<std::shared_ptr<QuerySample>>>;

// The state of one task in a check-in.
struct AgentTaskStatus {
  std::string Name;
  std::string Status;
  std::string Event;  // UUID of the related event, or empty
  uint32_t Ts = 0;    // Unix seconds of the last change
};

// The check-in record.
struct AgentStatus {
  int64_t Pid = 0;
  std::string Version;
  uint32_t Started = 0;
  std::string Sha;
  uint32_t Ts = 0;
  std::vector<AgentTaskStatus> Tasks;  // [] when empty
};

// One option of the configuration report.
struct ConfigElem {
  std::string Value;
  bool Sensitive = false;
};

// The configuration report: option name -> value, keys in ascending order.
struct ConfigData {
  std::map<std::string, ConfigElem> Elems;
};

Json ToJson(const Event& e);
Json ToJson(const RuleResult& r);
Json ToJson(const ExplainError& e);
Json ToJson(const QuerySample& s);
Json ToJson(const QuerySampleBatch& batch);
Json ToJson(const AgentTaskStatus& t);
Json ToJson(const AgentStatus& s);
Json ToJson(const ConfigData& c);

// Standard base64 (RFC 4648) with padding.
std::string Base64(std::string_view bytes);

// The compact JSON text. Text that is not valid UTF-8 (query texts come from
// captured traffic) has its bad bytes replaced by U+FFFD; this never throws.
std::string Dump(const Json& j);

}  // namespace rza::api_client
