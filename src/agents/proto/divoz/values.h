#pragma once
// What a response decoder makes of a response frame, for the pending state
// of the same stream to fold in.

#include <cstdint>
#include <string>
#include <variant>

#include "agents/proto/divoz/frame.h"

namespace rza::agents::proto::divoz {

// An ERROR response.
struct dtError {
  uint64_t code = 0;
  Time ts{};  // the response frame's receive time
};

// A RESULT response.
struct dtResult {
  Time ts{};
  std::string prepareID;  // a prepared statement's id (Prepared)
  std::string db;         // a keyspace (Rows, Set_keyspace, Prepared)
  uint64_t rowCount = 0;
  uint32_t warnings = 0;  // the frame's warning count
  resultType kind = 0;
};

// An AUTH_SUCCESS response.
struct dtAuthSuccess {
  bool ok = true;
};

// A decoded response; monostate: the decoder made nothing of it.
using decodedResponse = std::variant<std::monostate, dtError, dtResult, dtAuthSuccess>;

// The value's type name and its printed form, for the fold's debug lines.
std::string TypeName(const decodedResponse& v);
std::string GoSyntax(const decodedResponse& v);

}  // namespace rza::agents::proto::divoz
