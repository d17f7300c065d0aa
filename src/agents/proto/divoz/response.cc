/*
 * Decodes server response bodies into decodedResponse values for the pending states to fold in:
 * ERROR and RESULT produce dtError and dtResult, AUTH_SUCCESS a dtAuthSuccess, and the others
 * yield monostate. procResult reads the kind and hands the rest of the body to a per-kind reader.
 */
#include "agents/proto/divoz/response.h"

#include <string>

#include "agents/proto/divoz/registry.h"
#include "agents/proto/divoz/render.h"
#include "log/log.h"

namespace rza::agents::proto::divoz {

decodedResponse procError(const divozFrame& frame) {
  auto code = readInt(frame.body);
  // A negative code is rejected; when the read fails, code.value is 0 in the log line.
  if (code.err || code.value < 0) {
    log::Debugf("!!!!! procError {} {} ERR:{}", frame.stream, code.value, code.err);
    return {};
  }
  const Bytes after = Rest(frame.body, code.n);
  // The message must be readable but is not kept.
  auto msg = readString(after);
  if (msg.err) {
    log::Debugf("!!!!! procError {} {} {}/{} ERR:{}", frame.stream, code.value, msg.n, after.size(),
                msg.err);
    return {};
  }
  return dtError{static_cast<uint64_t>(code.value), frame.ts};
}

decodedResponse procResult(const divozFrame& frame) {
  auto kind = readInt(frame.body);
  // Kinds outside 1 to 5 are rejected before any per-kind reader runs.
  if (kind.err || kind.value < kResultVoid || kind.value > kResultSchemaChange) {
    log::Debugf("!!!!! procResult stream={} {} ERR:{}", frame.stream, kind.value, kind.err);
    return {};
  }
  dtResult v;
  v.ts = frame.ts;
  v.warnings = frame.warnings;
  v.kind = static_cast<resultType>(kind.value);
  const Bytes rest = Rest(frame.body, kind.n);
  switch (v.kind) {
    case kResultRows:
      return procResultRows(std::move(v), rest, frame.stream);
    case kResultSetKeyspace:
      return procResultSetKeyspace(std::move(v), rest, frame.stream);
    case kResultPrepared:
      return procResultPrepared(std::move(v), rest, frame.stream);
    default:  // Void, Schema_change: nothing more is read
      return v;
  }
}

decodedResponse procResultSetKeyspace(dtResult v, Bytes b, uint16_t stream) {
  auto ks = readString(b);
  // The keyspace name must fill the rest of the body exactly.
  if (ks.err || ks.n != b.size()) {
    log::Debugf("!!!!! procResult stream={} USE ERR:{}", stream, ks.err);
    return {};
  }
  log::Debugln("!!!!! USE keyspace", Escape(ks.value));
  v.db = std::string(ks.value);
  return v;
}

decodedResponse procAuthenticate(const divozFrame& frame) {
  auto cls = readString(frame.body);
  if (cls.err) {
    log::Debugf("!!!!! procAuthenticate stream={} malformed", frame.stream);
    return {};
  }
  // A class not seen before is worth one INFO line.
  const int level = rememberAuthClass(cls.value) ? log::INFO : log::DEBUG;
  log::Logf(level, "!!!!! procAuthenticate stream={} class=[{}] extra {}", frame.stream,
            Escape(cls.value), ShowBytes(Rest(frame.body, cls.n)));
  // Even a well-formed AUTHENTICATE yields no value: nothing from it is folded into a pending
  // state.
  return {};
}

decodedResponse procAuthChallenge(const divozFrame& frame) {
  log::Debugf("!!!!! procAuthChallenge stream={} {}", frame.stream, frame.body.size());
  return {};
}

decodedResponse procAuthSuccess(const divozFrame& frame) {
  log::Debugf("!!!!! procAuthSuccess stream={} {}", frame.stream, frame.body.size());
  // ok is always true; the body is not read, only its size logged.
  return dtAuthSuccess{true};
}

decodedResponse procReady(const divozFrame& frame) {
  log::Debugf("!!!!! procReady stream={}", frame.stream);
  return {};
}

decodedResponse procSupported(const divozFrame&) { return {}; }

}  // namespace rza::agents::proto::divoz
