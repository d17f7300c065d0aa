#pragma once
// Start-up of the CQL decoders' package.

namespace rza::agents::proto::divoz {

// Builds the package's process-wide values in their fixed order: the empty
// prepared-statement registry, the known-authenticator set with the password
// authenticator, the errors "corrupt frame" and "invalid payload" (and the
// readers' "EOF"), the opcode table. The decoders need them: the entry
// routine calls it once before any task starts, a test or fuzz target before
// it decodes; later calls do nothing.
void Init();

}  // namespace rza::agents::proto::divoz
