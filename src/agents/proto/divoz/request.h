#pragma once
// The request decoders: a client's request frame to a pending state.
// QUERY, PREPARE and EXECUTE lead to query events; STARTUP, OPTIONS and
// AUTH_RESPONSE only follow the handshake. A request that fails its checks
// is not accepted and leaves no pending state.

#include "agents/proto/divoz/opcodes.h"

namespace rza::agents::proto::divoz {

// Takes the body over: the pending state owns it, the query text is a view
// into it and is digested when the event is built. A consistency above 10
// or missing is logged ("consistency error") and not accepted.
procReqResult procQuery(divozFrame& frame);
// Takes the body over and digests the text at once; the text must end the body.
procReqResult procPrepare(divozFrame& frame);
// Keeps a copy of the statement id; the frame keeps its body.
procReqResult procExecute(divozFrame& frame);
// Accepted even when the options cannot be read.
procReqResult procStartup(divozFrame& frame);
// Accepted only with an empty body.
procReqResult procOptions(divozFrame& frame);
// The user name of a SASL PLAIN token; a malformed token is logged by length
// and accepted without a pending state. The password is neither kept nor logged.
procReqResult procAuthResponse(divozFrame& frame);

}  // namespace rza::agents::proto::divoz
