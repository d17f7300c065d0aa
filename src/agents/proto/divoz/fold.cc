// Folding a decoded response into the pending state of its request.

#include <string>

#include "agents/proto/divoz/pending.h"
#include "agents/proto/divoz/registry.h"
#include "agents/proto/divoz/render.h"
#include "log/log.h"

namespace rza::agents::proto::divoz {
namespace {

// The common fold of QUERY and EXECUTE: false when the value is neither an
// ERROR nor a RESULT.
template <class State>
bool FoldOutcome(State& st, const decodedResponse& rsp, DivozConnectionState& conn) {
  // An ERROR ends the fold: its code is kept in decimal, so code 0x2200 becomes errcode "8704",
  // and row count and warnings stay as they were.
  if (const auto* e = std::get_if<dtError>(&rsp)) {
    st.rspTs = e->ts;
    st.errcode = std::to_string(e->code);
    return true;
  }
  const auto* r = std::get_if<dtResult>(&rsp);
  // Any other alternative, monostate included, changes nothing here and the caller logs it.
  if (!r) return false;
  st.rspTs = r->ts;
  st.rowCount = r->rowCount;
  st.warnings = r->warnings;
  // Only a Rows result sets the state's keyspace; a Set_keyspace result instead changes the
  // connection's current keyspace, which dtPrepare's fold falls back to.
  if (r->kind == kResultRows) st.db = r->db;
  if (r->kind == kResultSetKeyspace) conn.db = r->db;
  return true;
}

}  // namespace

procResponseAction dtQuery::processResponse(const decodedResponse& rsp,
                                            DivozConnectionState& conn) {
  if (!FoldOutcome(*this, rsp, conn))
    log::Debugf("!!!! processResponse dtQuery unexpected type {}: {}", TypeName(rsp),
                GoSyntax(rsp));
  // The result is 0 whether or not the value was expected.
  return 0;
}

procResponseAction dtExecute::processResponse(const decodedResponse& rsp,
                                              DivozConnectionState& conn) {
  if (!FoldOutcome(*this, rsp, conn))
    log::Debugf("!!!! processResponse dtExecute unexpected type {}: {}", TypeName(rsp),
                GoSyntax(rsp));
  return 0;
}

procResponseAction dtPrepare::processResponse(const decodedResponse& rsp,
                                              DivozConnectionState& conn) {
  if (const auto* e = std::get_if<dtError>(&rsp)) {
    rspTs = e->ts;
    errcode = std::to_string(e->code);
    log::Debugln("!!!! dtPrepare processResponse dtError", e->code);
    return 0;
  }
  const auto* r = std::get_if<dtResult>(&rsp);
  if (!r) {
    log::Debugf("!!!! dtPrepare processResponse unexpected type {}: {}", TypeName(rsp),
                GoSyntax(rsp));
    return 0;
  }
  // Only a Prepared result registers the statement; an ERROR or any other kind leaves the registry
  // as it was.
  if (r->kind != kResultPrepared) {
    log::Debugf("!!!! dtPrepare processResponse kind={}", r->kind);
    return 0;
  }
  rspTs = r->ts;
  // The keyspace is the result's own, or the connection's current one when that is empty;
  // preparing the same id again replaces the entry.
  registerPrepared(r->prepareID, prepStmt{queryID, verb, r->db.empty() ? conn.db : r->db});
  return 0;
}

procResponseAction dtAuthResponse::processResponse(const decodedResponse& rsp,
                                                   DivozConnectionState& conn) {
  const auto* ok = std::get_if<dtAuthSuccess>(&rsp);
  // The user changes only on an AUTH_SUCCESS with ok set; any other response keeps the previous
  // user.
  if (ok && ok->ok && !user.empty()) {
    conn.user = user;
    log::Debugf("!!!!! procAuthResponse OK user [{}]", Escape(user));
  } else {
    log::Debugln("!!!!! procAuthResponse failure");
  }
  return 1;
}

}  // namespace rza::agents::proto::divoz
