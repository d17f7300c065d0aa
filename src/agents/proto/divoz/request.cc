/*
 * Decodes a client's request bodies into pending states: procQuery and procPrepare take the
 * frame's body over, procExecute keeps the statement id and request time, and the handshake
 * decoders record at most a user name. An empty procReqResult rejects a request; procAuthResponse
 * may accept one with no state.
 */
#include "agents/proto/divoz/request.h"

#include <algorithm>
#include <string>
#include <utility>

#include "agents/proto/divoz/read.h"
#include "agents/proto/divoz/render.h"
#include "agents/queryagent/queryagent.h"
#include "core/digest/divoz/divoz.h"
#include "core/ident/ident.h"
#include "log/log.h"

namespace rza::agents::proto::divoz {
namespace {

// The protocol's consistency levels run from ANY (0) to LOCAL_ONE (10).
constexpr uint16_t kMaxConsistency = 10;

constexpr std::string_view kConsistencyError = "consistency error";

}  // namespace

procReqResult procQuery(divozFrame& frame) {
  auto text = readLongString(frame.body);
  if (text.err) return {};
  // The consistency follows the text; a missing one yields the read's errEOF, a value above 10
  // errInvalidPayload, and both are logged under the same message.
  auto consistency = readShort(Rest(frame.body, text.n));
  core::errors::Error err = consistency.err;
  if (!err && consistency.value > kMaxConsistency) err = errInvalidPayload;
  if (err) {
    log::Debugln(kConsistencyError, err);
    return {};
  }
  // text.n counts the 4-byte length too: for a body starting {0,0,0,5,'S','E','L','E','C'} text.n
  // is 9, so the text lies at offset 4 with length 5.
  const size_t len = text.n - 4;
  auto st = std::make_unique<dtQuery>(std::move(frame), 4, len);
  // A moved-from vector's contents are unspecified; clearing gives the caller the empty body the
  // handler contract requires.
  frame.body.clear();  // NOLINT(bugprone-use-after-move): emptied on purpose, not read
  return {true, std::move(st)};
}

dtQuery::dtQuery(divozFrame&& r, size_t text_off, size_t text_len) : req(std::move(r)) {
  // text is declared before req and so is initialised first; it is set here, once req owns the
  // body, so that it views the member's buffer.
  text = Bytes(req.body).subspan(text_off, text_len);
}

procReqResult procPrepare(divozFrame& frame) {
  auto text = readLongString(frame.body);
  // The long string must fill the body exactly, so the text is all bytes after its 4-byte length.
  if (text.err || text.n != frame.body.size()) return {};
  std::vector<uint8_t> body = std::move(frame.body);
  frame.body.clear();
  auto st = std::make_unique<dtPrepare>();
  st->req = frame;
  // The digester rewrites the bytes it is given: the text is copied first.
  std::span<char> query(reinterpret_cast<char*>(body.data()) + 4, body.size() - 4);
  if (CaptureQueryFulltext) st->text.assign(query.begin(), query.end());
  auto d = core::digest::divoz::CustomDigest(query, BaseDigestFlags);
  if (d.digest.empty()) return {};
  st->digest = std::string(d.DigestText());
  st->queryID = core::ident::IDFromBytes(st->digest);
  st->verb = std::move(d.verb);
  st->truncated = d.truncated;
  st->tags = std::move(d.tags);
  queryagent::ApplyCommentsToSample(st->text, d.comments.value_or(""));
  return {true, std::move(st)};
}

procReqResult procExecute(divozFrame& frame) {
  auto id = readShortBytes(frame.body);
  if (id.err) return {};
  auto st = std::make_unique<dtExecute>();
  st->prepareID = std::string(AsText(id.value));
  st->reqTs = frame.ts;
  return {true, std::move(st)};
}

procReqResult procStartup(divozFrame& frame) {
  auto opts = readStringMap(frame.body);
  log::Debugf("!!!!! STARTUP stream={} {} {}", frame.stream, ShowMap(opts.value), opts.err);
  return {true, std::make_unique<dtStartup>()};
}

procReqResult procOptions(divozFrame& frame) {
  if (!frame.body.empty()) return {};
  return {true, std::make_unique<dtOptions>()};
}

namespace {

// The user name of a SASL PLAIN token: an empty authorization identity, NUL,
// the user name, NUL, the password. None when malformed or the name is empty.
std::optional<std::string_view> PlainUser(Bytes token) {
  if (token.size() < 3 || token[0] != 0) return std::nullopt;
  auto end = std::find(token.begin() + 1, token.end(), uint8_t{0});
  // An end at index 1 means an empty user name, and no NUL after the name means no separator;
  // {0,'b','o','b',0,'x'} yields "bob".
  if (end == token.end() || end == token.begin() + 1) return std::nullopt;
  return AsText(Bytes(token.begin() + 1, end));
}

}  // namespace

procReqResult procAuthResponse(divozFrame& frame) {
  auto token = readBytes(frame.body);
  std::optional<std::string_view> user;
  if (!token.err && token.n == frame.body.size()) user = PlainUser(token.value);
  if (!user) {
    log::Debugf("!!!!! procAuthResponse stream={} {}", frame.stream, frame.body.size());
    return {true, nullptr};
  }
  log::Debugf("!!!!! procAuthResponse stream={} user=[{}]", frame.stream, Escape(*user));
  return {true, std::make_unique<dtAuthResponse>(std::string(*user))};
}

std::chrono::nanoseconds calcDuration(Time req, Time rsp) {
  using std::chrono::nanoseconds;
  constexpr nanoseconds kFloor = std::chrono::microseconds(1);
  constexpr nanoseconds kCeiling = std::chrono::seconds(1);
  if (req == kZeroTime || rsp == kZeroTime) return kFloor;
  // Times far apart would overflow the subtraction: they are out of range anyway.
  nanoseconds::rep d = 0;
  if (__builtin_sub_overflow(
          std::chrono::duration_cast<nanoseconds>(rsp.time_since_epoch()).count(),
          std::chrono::duration_cast<nanoseconds>(req.time_since_epoch()).count(), &d))
    return kFloor;
  // A response 250 ms after its request gives 250 ms; 2 s after, or a response stamped before its
  // request, gives the 1 µs floor.
  if (nanoseconds(d) < kFloor || nanoseconds(d) > kCeiling) return kFloor;
  return nanoseconds(d);
}

}  // namespace rza::agents::proto::divoz
