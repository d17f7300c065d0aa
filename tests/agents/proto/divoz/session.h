#pragma once
// A minimal tracker for the tests: hands each request frame to its row's
// request handler and keeps the pending state under the stream id, and each
// response frame to its row's response handler, folding the value into the
// pending state of the same stream and collecting the query event.

#include <map>
#include <memory>
#include <vector>

#include "agents/proto/divoz/opcodes.h"
#include "agents/proto/divoz/pending.h"

namespace rza::agents::proto::divoz::testing {

struct Step {
  bool accepted = false;   // request: the handler accepted it
  bool had_state = false;  // request: it left a pending state
  decodedResponse value;   // response: the decoded value
  bool folded = false;     // response: a pending state took it
  std::unique_ptr<query::QueryEvent> event;
};

class Tracker {
 public:
  DivozConnectionState conn;

  Step Request(divozFrame& f) {
    Step s;
    auto row = opcodes.find(f.opcode);
    if (row == opcodes.end() || !row->second.procReq) return s;
    auto r = row->second.procReq(f);
    s.accepted = r.accepted;
    s.had_state = r.state != nullptr;
    if (r.accepted && r.state) conn.pendingEvents[f.stream] = std::move(r.state);
    return s;
  }

  Step Response(const divozFrame& f) {
    Step s;
    auto row = opcodes.find(f.opcode);
    if (row != opcodes.end() && row->second.procRsp) s.value = row->second.procRsp(f);
    auto p = conn.pendingEvents.find(f.stream);
    if (p == conn.pendingEvents.end()) return s;
    std::unique_ptr<pendingState> st = std::move(p->second);
    conn.pendingEvents.erase(p);
    st->processResponse(s.value, conn);
    s.folded = true;
    s.event = st->getQueryEvent(conn);
    return s;
  }
};

}  // namespace rza::agents::proto::divoz::testing
