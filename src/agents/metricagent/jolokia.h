#pragma once
// The Jolokia client: one connection to the server's Jolokia endpoint, shared
// by the connection attempt and the poller's parallel reads.
//
//   auto [db, err] = NewDivozDB("http://127.0.0.1:8778");
//   auto [answer, err2] = db->Request("read", "org.apache.cassandra.metrics:type=CQL,name=*");
//   // answer.value: {"org.apache.cassandra.metrics:name=...,type=CQL": {"Count": 1234}, ...}

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors/error.h"
#include "core/http/transport.h"
#include "core/url/url.h"

namespace rza::agents::metricagent {

// The limit of one Jolokia exchange, connection to last byte.
inline constexpr std::chrono::seconds kJolokiaTimeout{60};
// The largest answer body taken; a longer one fails the request.
inline constexpr size_t kMaxAnswerSize = 16 << 20;

// The two objects of a successful answer. Both are left empty when a
// QuickRead took the answer.
struct JolokiaAnswer {
  nlohmann::json request;  // a non-empty object
  nlohmann::json value;    // a non-empty object
};

// Offered the body of the i-th answer of RequestAll before it is decoded,
// when its HTTP status is 200 and it has a body: true when the reader took
// what it needs from it, which it may only do for an answer that the full
// decoding finds sound; the answer is then not decoded at all.
using QuickRead = std::function<bool(size_t i, std::string_view body)>;

class DivozDB {
 public:
  // Use NewDivozDB. A null transport means the process-wide one, taken at
  // each request (the network set-up may replace it after start-up).
  DivozDB(core::url::URL uri, std::shared_ptr<core::http::Transport> transport);
  ~DivozDB() { Clear(); }

  // The base URL with its password masked: the only form ever logged.
  // A fault on a cleared connection.
  std::string String() const;

  // One GET of "/jolokia/<verb>[/<request>]"; on success the answer's
  // "request" and "value" objects. A fault on a cleared connection. Safe
  // from several tasks at once.
  core::errors::Result<JolokiaAnswer> Request(std::string_view verb, std::string_view request,
                                              std::stop_token st = {}) const;
  // Several GETs of one verb at once, in parallel on the wire and without a
  // thread of their own; one result per request, in their order.
  std::vector<core::errors::Result<JolokiaAnswer>> RequestAll(
      std::string_view verb, const std::vector<std::string>& requests, std::stop_token st = {},
      const QuickRead& quick = nullptr) const;

  // Valid while the base URL has a host.
  bool Valid() const { return !uri_.host.empty(); }
  // Forgets the URL and the client (after a failed connection attempt).
  void Clear();

 private:
  core::url::URL uri_;
  std::shared_ptr<core::http::Transport> transport_;
};

// Builds a connection from a base URL text; the error is ParseURL's.
core::errors::Result<std::shared_ptr<DivozDB>> NewDivozDB(
    std::string_view url, std::shared_ptr<core::http::Transport> transport = nullptr);

// Jolokia exchanges run inside the network namespace joined at start-up.
// The hook places the calling thread there and says which namespace it is
// (the HTTP layer keeps the connections of each apart); `release` runs when
// the exchange is over and must take the thread back to where it was. When
// the thread cannot enter, the hook returns the error and the request is
// never sent: it must not go out through the host's network instead.
struct NetNamespaceScope {
  uint64_t key = 0;  // 0: the host's namespace
  std::function<void()> release;
};
using NetNamespaceEnter = std::function<core::errors::Result<NetNamespaceScope>()>;

// Set once at start-up, before any exchange; none (the default) stays put.
void SetNetNamespaceEnter(NetNamespaceEnter enter);

}  // namespace rza::agents::metricagent
