#pragma once
// Reads the capture agent's stream of query-sample records (Go's gob
// encoding) into api_client::QuerySample records, matching fields by their Go
// names: Query, Database, User, Origin, ApplicationName, Host, Ts, Latency,
// Text, Truncated, SampleError, SampleWarnings, Plan, FailedRules (Id,
// Message), ExplainError (Code, Message) and ConnectionId. Other fields are
// skipped; fields the stream leaves out stay empty.

#include <memory>

#include "api-client/records.h"
#include "core/errors/error.h"
#include "core/gob/decoder.h"

namespace rza::agents::metricagent {

class SampleDecoder {
 public:
  // Reads from `src`, which must outlive the decoder; one decoder per stream.
  explicit SampleDecoder(core::gob::ByteSource& src) : dec_(src) {}

  // The next record. "EOF" when the stream ends cleanly between records;
  // any error is final.
  core::errors::Result<std::shared_ptr<api_client::QuerySample>> Next();

 private:
  core::gob::Decoder dec_;
};

}  // namespace rza::agents::metricagent
