#pragma once
// The opcode table: each opcode's name, direction and handler. A row carries
// at most one handler; a row without one only names its opcode (REGISTER,
// EVENT, BATCH). Built before any task starts and only read afterwards.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "agents/proto/divoz/frame.h"
#include "agents/proto/divoz/pending.h"
#include "agents/proto/divoz/values.h"

namespace rza::agents::proto::divoz {

// What a request handler returns: accepted, and the pending state to keep
// under the request's stream id (which may be absent).
struct procReqResult {
  bool accepted = false;
  std::unique_ptr<pendingState> state;
};

// A request handler may take the frame's body over (QUERY, PREPARE): it
// leaves `body` empty, and the splitter must not reuse those bytes.
using procReqFunc = procReqResult (*)(divozFrame& frame);
// A response handler: the decoded value, or monostate.
using procRspFunc = decodedResponse (*)(const divozFrame& frame);

struct opcodeDesc {
  bool isRequest = false;  // travels from client to server
  std::string name;
  procReqFunc procReq = nullptr;
  procRspFunc procRsp = nullptr;
};

// The 16 rows, filled by Init and read-only afterwards.
extern std::map<opcodeType, opcodeDesc> opcodes;

// The opcode's name, or "unknown" when it has no row.
std::string opcodeString(opcodeType op);

}  // namespace rza::agents::proto::divoz
