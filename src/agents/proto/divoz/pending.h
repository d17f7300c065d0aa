#pragma once
// The state of one client connection and the pending states: what a request
// was, kept under its stream id until the response on that stream arrives.
// The tracker hands each pending state its decoded response once
// (processResponse), asks it for its query event once (getQueryEvent) and
// drops it. A pending state and its connection state are used by one task
// at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agents/proto/divoz/frame.h"
#include "agents/proto/divoz/read.h"
#include "agents/proto/divoz/values.h"
#include "agents/proto/query/query.h"
#include "agents/proto/tcp/sniffer/sniffer.h"
#include "core/chan/chan.h"
#include "core/digest/tag.h"

namespace rza::agents::proto::divoz {

class pendingState;

using DivozTransactionState = uint8_t;
using compressionType = uint8_t;

// Capacity of a connection's queue of completed events, unless the tracker
// asks for another.
inline constexpr size_t kEventsCapacity = 256;

// One client connection, kept by the tracker. The decoders read origin, user
// and db and write user (a successful AUTH_RESPONSE) and db (a Set_keyspace
// result); the other fields are the tracker's.
struct DivozConnectionState {
  explicit DivozConnectionState(size_t events_capacity = kEventsCapacity)
      : Events(events_capacity) {}

  std::string origin;  // where the connection comes from
  std::string user;    // the authenticated user
  std::string db;      // the current keyspace
  Time onRequestTs{};
  Time onResponseTs{};
  // The requests that await their responses, by stream id.
  std::map<uint16_t, std::unique_ptr<pendingState>> pendingEvents;
  // Completed query events.
  core::chan::Chan<std::unique_ptr<query::QueryEvent>> Events;
  tcp::sniffer::Offset reqOffset;
  tcp::sniffer::Offset rspOffset;
  DivozTransactionState state = 0;
  compressionType compressAlgo = 0;
};

// A request awaiting its response.
class pendingState {
 public:
  pendingState() = default;
  // A pending state may hold views into its own buffers: never copied.
  pendingState(const pendingState&) = delete;
  pendingState& operator=(const pendingState&) = delete;
  virtual ~pendingState() = default;
  // The exchange's query event, or none.
  virtual std::unique_ptr<query::QueryEvent> getQueryEvent(
      const DivozConnectionState& conn) const = 0;
  // Folds the decoded response (monostate: none) in.
  virtual procResponseAction processResponse(const decodedResponse& rsp,
                                             DivozConnectionState& conn) = 0;
};

// A QUERY. It owns the request's body; `text` is a view into it.
class dtQuery final : public pendingState {
 public:
  dtQuery(divozFrame&& req, size_t text_off, size_t text_len);
  std::unique_ptr<query::QueryEvent> getQueryEvent(const DivozConnectionState& conn) const override;
  procResponseAction processResponse(const decodedResponse& rsp,
                                     DivozConnectionState& conn) override;

  Bytes text;      // the query text, within req.body
  divozFrame req;  // the request frame, body included
  Time rspTs{};
  std::string db;  // keyspace of a Rows result
  std::string errcode;
  uint64_t rowCount = 0;
  uint32_t warnings = 0;
};

// A PREPARE, digested at once.
class dtPrepare final : public pendingState {
 public:
  std::unique_ptr<query::QueryEvent> getQueryEvent(const DivozConnectionState& conn) const override;
  procResponseAction processResponse(const decodedResponse& rsp,
                                     DivozConnectionState& conn) override;

  std::string text;  // the query text after the comment policy, when full text is captured
  std::string digest;
  std::string verb;
  uint64_t queryID = 0;
  std::vector<core::digest::Tag> tags;
  bool truncated = false;
  divozFrame req;  // the request frame, without its body
  Time rspTs{};
  std::string errcode;
};

// An EXECUTE of a prepared statement.
class dtExecute final : public pendingState {
 public:
  std::unique_ptr<query::QueryEvent> getQueryEvent(const DivozConnectionState& conn) const override;
  procResponseAction processResponse(const decodedResponse& rsp,
                                     DivozConnectionState& conn) override;

  std::string prepareID;  // the statement id's bytes
  std::string db;         // keyspace of a Rows result; not used by the event
  std::string errcode;
  Time reqTs{};
  Time rspTs{};
  uint64_t rowCount = 0;
  uint32_t warnings = 0;
};

// Handshake requests: no event, and the fold returns 1 whatever the response.
class handshakeState : public pendingState {
 public:
  std::unique_ptr<query::QueryEvent> getQueryEvent(const DivozConnectionState&) const override {
    return nullptr;
  }
  procResponseAction processResponse(const decodedResponse&, DivozConnectionState&) override {
    return 1;
  }
};

class dtStartup final : public handshakeState {};
class dtOptions final : public handshakeState {};

// An AUTH_RESPONSE with the user name of its SASL PLAIN token.
class dtAuthResponse final : public pendingState {
 public:
  explicit dtAuthResponse(std::string u) : user(std::move(u)) {}
  std::unique_ptr<query::QueryEvent> getQueryEvent(const DivozConnectionState&) const override {
    return nullptr;
  }
  procResponseAction processResponse(const decodedResponse& rsp,
                                     DivozConnectionState& conn) override;

  std::string user;
};

// The duration every query event carries: the response time minus the
// request time, or 1 µs when either is missing or the difference is below
// 1 µs or above 1 s.
std::chrono::nanoseconds calcDuration(Time req, Time rsp);

}  // namespace rza::agents::proto::divoz
