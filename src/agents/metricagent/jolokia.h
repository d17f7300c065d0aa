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

// One answer as the endpoint gave it, before any of its checks: the poller
// reads its body its own way first, and CheckAnswer reads it in full.
struct JolokiaReply {
  int status = 0;  // the HTTP status
  std::string body;
};

// The two objects of a sound answer.
struct JolokiaAnswer {
  nlohmann::json request;  // a non-empty object
  nlohmann::json value;    // a non-empty object
};

// The checks of an answer, in order, the first failing one deciding; on
// success its "request" and "value" objects. Only the body's first JSON
// value is read.
core::errors::Result<JolokiaAnswer> CheckAnswer(const JolokiaReply& reply);

class DivozDB {
 public:
  // Use NewDivozDB. A null transport means the process-wide one, taken at
  // each request (the network set-up may replace it after start-up).
  DivozDB(core::url::URL uri, std::shared_ptr<core::http::Transport> transport);
  ~DivozDB() { Clear(); }

  // The base URL with its password masked: the only form ever logged.
  // A fault on a cleared connection.
  std::string String() const;

  // One GET of "/jolokia/<verb>[/<request>]", its answer checked
  // (CheckAnswer); on success the answer's "request" and "value" objects. A
  // fault on a cleared connection. Safe from several tasks at once.
  core::errors::Result<JolokiaAnswer> Request(std::string_view verb, std::string_view request,
                                              std::stop_token st = {}) const;
  // Several GETs of one verb at once, in parallel on the wire and without a
  // thread of their own; one reply per request, in their order, not yet
  // checked. An error here is the exchange's own (the transport, a refused
  // redirect, the network namespace) and names the masked URL.
  std::vector<core::errors::Result<JolokiaReply>> RequestAll(
      std::string_view verb, const std::vector<std::string>& requests,
      std::stop_token st = {}) const;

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
