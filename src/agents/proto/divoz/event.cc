// The query event of each completed exchange.

#include "agents/proto/divoz/event.h"

#include <string>

#include "agents/proto/divoz/pending.h"
#include "agents/proto/divoz/registry.h"
#include "agents/queryagent/queryagent.h"
#include "core/digest/divoz/divoz.h"
#include "core/ident/ident.h"

namespace rza::agents::proto::divoz {

std::unique_ptr<query::QueryEvent> dtQuery::getQueryEvent(const DivozConnectionState& conn) const {
  // An exchange with a zero request time yields no event.
  if (req.ts == kZeroTime) return nullptr;
  auto ev = std::make_unique<QueryEvent>();
  const std::string_view full = AsText(text);
  // ev->text is filled only when full-text capture is on, and comments from the digest are applied
  // to it below even when it is empty.
  if (CaptureQueryFulltext) ev->text = std::string(full);
  // The digester rewrites its input: it gets a copy, so the request's text
  // stays as it came.
  std::string work(full);
  auto d = core::digest::divoz::CustomDigest(work, BaseDigestFlags);
  // A text that digests to nothing yields no event.
  if (d.digest.empty()) return nullptr;
  ev->digest = std::string(d.DigestText());
  // The query id is computed from the digest's bytes, not from the raw text.
  ev->query = core::ident::IDFromBytes(ev->digest);
  queryagent::ApplyCommentsToSample(ev->text, d.comments.value_or(""));
  ev->origin = conn.origin;
  ev->user = conn.user;
  // A database named by the exchange itself takes precedence over the connection's.
  ev->db = db.empty() ? conn.db : db;
  ev->action = "query";
  ev->verb = std::move(d.verb);
  ev->timestamp = req.ts;
  ev->duration = calcDuration(req.ts, rspTs);
  ev->tags = std::move(d.tags);
  ev->rowCount = rowCount;
  ev->warnings = warnings;
  ev->errcode = errcode;
  ev->truncated = d.truncated;
  return ev;
}

std::unique_ptr<query::QueryEvent> dtPrepare::getQueryEvent(
    const DivozConnectionState& conn) const {
  // A zero query id yields no event, just as a zero request time does.
  if (req.ts == kZeroTime || queryID == 0) return nullptr;
  auto ev = std::make_unique<QueryEvent>();
  ev->origin = conn.origin;
  ev->user = conn.user;
  ev->db = conn.db;
  // Unlike dtQuery, the text is always copied, and the digest, verb and tags are taken as stored
  // on the exchange rather than recomputed.
  ev->text = text;
  ev->timestamp = req.ts;
  ev->duration = calcDuration(req.ts, rspTs);
  ev->query = queryID;
  ev->action = "prepare";
  ev->verb = verb;
  ev->digest = digest;
  ev->tags = tags;
  ev->errcode = errcode;
  ev->truncated = truncated;
  return ev;
}

std::unique_ptr<query::QueryEvent> dtExecute::getQueryEvent(
    const DivozConnectionState& conn) const {
  // An execute whose prepared statement cannot be found yields no event; otherwise the database,
  // id and verb come from the statement, and the event carries no text, digest or tags.
  auto stmt = lookupPrepared(prepareID);
  if (reqTs == kZeroTime || !stmt) return nullptr;
  auto ev = std::make_unique<QueryEvent>();
  ev->origin = conn.origin;
  ev->user = conn.user;
  ev->db = stmt->db;
  ev->query = stmt->queryID;
  ev->verb = stmt->verb;
  ev->timestamp = reqTs;
  ev->duration = calcDuration(reqTs, rspTs);
  ev->action = "execute";
  ev->rowCount = rowCount;
  ev->warnings = warnings;
  ev->errcode = errcode;
  return ev;
}

}  // namespace rza::agents::proto::divoz
