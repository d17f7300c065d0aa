/*
 * Decodes one gob query-sample record into an api_client::QuerySample by describing the expected
 * Go types as LocalStruct descriptors and routing each decoded value through sink objects. Next
 * makes a fresh record, wraps it in a SampleSink, and the gob decoder calls the sink's typed
 * setters with the field's index in kQuerySampleType. Nested values go to a RuleSink or an
 * ExplainSink, which the SampleSink owns and points at the element it has just created before
 * handing it back. The enum, the descriptor list and the switch cases must therefore keep the same
 * order.
 */
#include "agents/metricagent/sample_decoder.h"

namespace rza::agents::metricagent {

namespace {

using core::gob::LocalKind;
using core::gob::LocalStruct;

// Id is index 0 and Message index 1; RuleSink tells them apart by that index alone.
const LocalStruct kRuleResultType{
    "api_client.RuleResult",
    {{"Id", LocalKind::kString, "string"}, {"Message", LocalKind::kString, "string"}}};

const LocalStruct kExplainErrorType{
    "api_client.ExplainError",
    {{"Code", LocalKind::kInt, "int"}, {"Message", LocalKind::kString, "string"}}};

// The field order here is the order of the switch cases below.
enum SampleField {
  // Values run from 0 to 15 and equal the positions in kQuerySampleType's list; for example kTs is
  // 6, the seventh entry, "Ts".
  kQuery,
  kDatabase,
  kUser,
  kOrigin,
  kApplicationName,
  kHost,
  kTs,
  kLatency,
  kText,
  kTruncated,
  kSampleError,
  kSampleWarnings,
  kPlan,
  kFailedRules,
  kExplainError,
  kConnectionId,
};

// Each entry gives the Go field name, the local kind and the Go type name; the struct slice and
// the struct entries also point at the descriptor of their element type.
const LocalStruct kQuerySampleType{
    "api_client.QuerySample",
    {
        {"Query", LocalKind::kUint, "uint64"},
        {"Database", LocalKind::kString, "string"},
        {"User", LocalKind::kString, "string"},
        {"Origin", LocalKind::kString, "string"},
        {"ApplicationName", LocalKind::kString, "string"},
        {"Host", LocalKind::kUint, "uint64"},
        {"Ts", LocalKind::kUint, "uint32", 32},
        {"Latency", LocalKind::kFloat, "float64"},
        {"Text", LocalKind::kBytes, "[]uint8"},
        {"Truncated", LocalKind::kBool, "bool"},
        {"SampleError", LocalKind::kString, "string"},
        {"SampleWarnings", LocalKind::kUint, "uint32", 32},
        {"Plan", LocalKind::kInterface, "interface {}"},
        {"FailedRules", LocalKind::kStructSlice, "[]*api_client.RuleResult", 64, &kRuleResultType},
        {"ExplainError", LocalKind::kStruct, "*api_client.ExplainError", 64, &kExplainErrorType},
        {"ConnectionId", LocalKind::kString, "string"},
    }};

class RuleSink final : public core::gob::StructSink {
 public:
  api_client::RuleResult* r = nullptr;
  // Any index other than 0 is written to Message; r must already have been set by
  // SampleSink::Append.
  void SetBytes(int field, std::string_view v) override {
    (field == 0 ? r->Id : r->Message).assign(v);
  }
};

class ExplainSink final : public core::gob::StructSink {
 public:
  api_client::ExplainError* e = nullptr;
  // ExplainError has one int field and one string field, so both setters ignore the index.
  void SetInt(int, int64_t v) override { e->Code = v; }
  void SetBytes(int, std::string_view v) override { e->Message.assign(v); }
};

class SampleSink final : public core::gob::StructSink {
 public:
  explicit SampleSink(api_client::QuerySample& s) : s_(s) {}

  // Truncated is the only bool field in the descriptor, so the index is not checked.
  void SetBool(int, bool v) override { s_.Truncated = v; }
  // The uint fields are Query, Host, Ts and SampleWarnings, so default catches SampleWarnings
  // (index 11); Ts and SampleWarnings are narrowed to 32 bits.
  void SetUint(int field, uint64_t v) override {
    switch (field) {
      case kQuery:
        s_.Query = v;
        break;
      case kHost:
        s_.Host = v;
        break;
      case kTs:
        s_.Ts = static_cast<uint32_t>(v);
        break;
      default:
        s_.SampleWarnings = static_cast<uint32_t>(v);
        break;
    }
  }
  void SetFloat(int, double v) override { s_.Latency = v; }
  // Default catches ConnectionId (index 15); Text is optional, and emplace makes it present even
  // when the bytes are empty.
  void SetBytes(int field, std::string_view v) override {
    switch (field) {
      case kDatabase:
        s_.Database.assign(v);
        break;
      case kUser:
        s_.User.assign(v);
        break;
      case kOrigin:
        s_.Origin.assign(v);
        break;
      case kApplicationName:
        s_.ApplicationName.assign(v);
        break;
      case kText:
        s_.Text.emplace(v);
        break;
      case kSampleError:
        s_.SampleError.assign(v);
        break;
      default:
        s_.ConnectionId.assign(v);
        break;
    }
  }
  void SetInterface(int, std::optional<core::gob::Json> v) override { s_.Plan = std::move(v); }
  // ExplainError is the only struct field; emplace replaces any earlier value, and the sink is
  // pointed at the new one before it is returned.
  StructSink& Struct(int) override {
    explain_.e = &s_.Explain.emplace();
    return explain_;
  }
  // Called once per FailedRules element. The list is created on the first element, so a record
  // without rules leaves it absent, and rule_.r is repointed to each new element.
  StructSink& Append(int) override {
    if (!s_.FailedRules) s_.FailedRules.emplace();
    rule_.r = &s_.FailedRules->emplace_back();
    return rule_;
  }

 private:
  api_client::QuerySample& s_;
  RuleSink rule_;
  ExplainSink explain_;
};

}  // namespace

// Each call decodes into a new shared record; on error the caller gets a null pointer together
// with the error.
core::errors::Result<std::shared_ptr<api_client::QuerySample>> SampleDecoder::Next() {
  auto s = std::make_shared<api_client::QuerySample>();
  SampleSink sink(*s);
  if (core::errors::Error err = dec_.Decode(kQuerySampleType, sink)) return {nullptr, err};
  return {std::move(s), {}};
}

}  // namespace rza::agents::metricagent
