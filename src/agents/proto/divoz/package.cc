// The package's process-wide values, built by Init at start-up in this
// order: the prepared-statement registry, the known-authenticator set, the
// two error values, the opcode table.

#include "agents/proto/divoz/init.h"

#include <map>
#include <mutex>

#include "agents/proto/divoz/frame.h"
#include "agents/proto/divoz/opcodes.h"
#include "agents/proto/divoz/registry.h"
#include "agents/proto/divoz/request.h"
#include "agents/proto/divoz/response.h"

namespace rza::agents::proto::divoz {

// Defaults of the package settings: full text off, no base digest flags, and a slow-query
// threshold of 100'000'000 ns, that is 100 ms.
bool CaptureQueryFulltext = false;
core::digest::SqlDigestFlags BaseDigestFlags{0};
std::chrono::nanoseconds SlowQueryDuration{100'000'000};

// Defined here and shared through registry.h; filled by registerPrepared and read by
// lookupPrepared, always under preparedStmtsMux.
std::map<std::string, prepStmt> preparedStmts;
std::shared_mutex preparedStmtsMux;

std::set<std::string, std::less<>> knownAuthClasses;
std::mutex knownAuthClassesMux;

core::errors::Error errCorruptFrame;
core::errors::Error errInvalidPayload;
core::errors::Error errEOF;

// Empty until Init runs, so opcodeString answers "unknown" for every opcode before then.
std::map<opcodeType, opcodeDesc> opcodes;

namespace {
std::map<opcodeType, opcodeDesc> OpcodeRows() {
  // Opcode 0x04 has no row; the REGISTER, EVENT and BATCH rows carry no handler, and each other
  // row has exactly one, matching its direction.
  return {
      {0x00, {false, "ERROR", nullptr, procError}},
      {0x01, {true, "STARTUP", procStartup, nullptr}},
      {0x02, {false, "READY", nullptr, procReady}},
      {0x03, {false, "AUTHENTICATE", nullptr, procAuthenticate}},
      {0x05, {true, "OPTIONS", procOptions, nullptr}},
      {0x06, {false, "SUPPORTED", nullptr, procSupported}},
      {0x07, {true, "QUERY", procQuery, nullptr}},
      {0x08, {false, "RESULT", nullptr, procResult}},
      {0x09, {true, "PREPARE", procPrepare, nullptr}},
      {0x0A, {true, "EXECUTE", procExecute, nullptr}},
      {0x0B, {true, "REGISTER", nullptr, nullptr}},
      {0x0C, {false, "EVENT", nullptr, nullptr}},
      {0x0D, {true, "BATCH", nullptr, nullptr}},
      {0x0E, {false, "AUTH_CHALLENGE", nullptr, procAuthChallenge}},
      {0x0F, {true, "AUTH_RESPONSE", procAuthResponse, nullptr}},
      {0x10, {false, "AUTH_SUCCESS", nullptr, procAuthSuccess}},
  };
}
}  // namespace

void Init() {
  static std::once_flag once;
  // std::call_once makes concurrent callers wait until the single run has finished, so the tables
  // are built once even when two tasks call Init.
  std::call_once(once, [] {
    {
      std::unique_lock l(preparedStmtsMux);
      preparedStmts.clear();
    }
    {
      std::lock_guard l(knownAuthClassesMux);
      knownAuthClasses.insert("org.apache.cassandra.auth.PasswordAuthenticator");
    }
    errCorruptFrame = core::errors::New("corrupt frame");
    errInvalidPayload = core::errors::New("invalid payload");
    errEOF = core::errors::New("EOF");
    // The opcode table is assigned last and has no lock: it must be complete before any task reads
    // it.
    opcodes = OpcodeRows();
  });
}

std::string opcodeString(opcodeType op) {
  auto it = opcodes.find(op);
  return it == opcodes.end() ? "unknown" : it->second.name;
}

}  // namespace rza::agents::proto::divoz
