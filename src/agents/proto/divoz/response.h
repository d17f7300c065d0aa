#pragma once
// The response decoders: a server's response frame to a decoded value (an
// error, a result, the success of an authentication) or to nothing. None
// reads past the body; what cannot be decoded is reported by a DEBUG line.

#include <cstddef>

#include "agents/proto/divoz/opcodes.h"
#include "agents/proto/divoz/read.h"

namespace rza::agents::proto::divoz {

// The deepest nesting of column type options the decoder follows. The
// protocol sets no bound; a peer's bytes must not be able to exhaust the stack.
inline constexpr int kMaxTypeOptionDepth = 64;

decodedResponse procError(const divozFrame& frame);
decodedResponse procResult(const divozFrame& frame);
decodedResponse procAuthenticate(const divozFrame& frame);
// AUTH_CHALLENGE and AUTH_SUCCESS bodies may carry secrets: only their
// length is logged.
decodedResponse procAuthChallenge(const divozFrame& frame);
decodedResponse procAuthSuccess(const divozFrame& frame);
decodedResponse procReady(const divozFrame& frame);
decodedResponse procSupported(const divozFrame& frame);

// The walks of a RESULT's body after its kind. Each returns the value, or
// monostate when its leading fields cannot be read.
decodedResponse procResultSetKeyspace(dtResult v, Bytes b, uint16_t stream);
decodedResponse procResultRows(dtResult v, Bytes b, uint16_t stream);
decodedResponse procResultPrepared(dtResult v, Bytes b, uint16_t stream);

// The bytes a column type option occupies, or an error ("unsupported colType
// %x", errEOF, or too deep a nesting); a failed option occupies 0 bytes.
Read<std::monostate> readRowValueTypeOption(Bytes b);

}  // namespace rza::agents::proto::divoz
