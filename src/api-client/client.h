#pragma once
// The process's single client of the monitoring service's REST API. Every
// operation goes through MakeRequest, which fixes the envelope of all calls:
// the URL "<base>/v2<endpoint><query>", the fixed headers with the bearer
// token, gzip-compressed JSON bodies, a 60-second limit, no redirects, the
// status rule, the answer decoding and the traffic counters.
//
// Operations never log: they return what happened and the caller logs it in
// its own words. The token is used only to build the Authorization header; it
// never appears in an error text.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api-client/decode.h"
#include "api-client/records.h"
#include "api-client/services.h"
#include "core/errors/error.h"
#include "core/http/transport.h"

namespace rza::api_client {

inline constexpr std::string_view kApiVersion = "v2";
inline constexpr std::string_view kLibraryVersion = "v0.2.4";
// The built-in base URL; start-up replaces it with the option api-uri.
inline constexpr std::string_view kDefaultBaseURI = "https://api.quillmar.example";
inline constexpr std::string_view kErrRedirect = "api-client does not follow HTTP redirects";
inline constexpr std::string_view kStatusErrorPrefix = "HTTP Status Code: ";
inline constexpr std::chrono::seconds kRequestTimeout{60};
// The largest answer body taken; a longer one fails the call.
inline constexpr size_t kMaxAnswerSize = 64 << 20;

// The API base URL (process-wide; set once at start-up, before the client is used).
void SetBaseURI(std::string uri);
std::string BaseURI();

// A request body prepared for sending.
struct Stream {
  std::string data;
  std::string content_type;
  bool gzip_it = false;
};

// The JSON text of a value as a prepared body (application/json, to be gzipped).
core::errors::Result<Stream> StreamJson(const Json& value);

// What MakeRequest sends: nothing, a value as JSON, or a prepared body.
using Body = std::variant<std::monostate, Json, Stream>;

// "" for no parameters, else "?k=v&..." with keys in ascending byte order and
// both sides escaped as URL query components.
std::string BuildQueryString(const StringMap& params);

class Client {
 public:
  // A client with the bearer token. Without a transport of its own it uses the
  // process-wide one (core/http Default()) at the time of each request,
  // so the network set-up may install it after the client is built.
  explicit Client(const std::string& token,
                  std::shared_ptr<core::http::Transport> transport = nullptr);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The envelope of every call. `verb` is GET, POST, PUT or HEAD; `endpoint`
  // begins with "/" and is inserted unescaped. `decoder`, when given, receives
  // the JSON answer (also for a status above 299, whose error then stays the
  // call's error; not for a redirect with a Location, which ends the call at once).
  Reply MakeRequest(std::string_view verb, std::string_view endpoint, const StringMap& params,
                    const Body& body, const Decoder& decoder = nullptr);

  AgentsService Agents{this};
  EventsService Events{this};
  HostsService Hosts{this};
  MetricsService Metrics{this};
  PingService Ping{this};
  QueriesService Queries{this};

  // Bodies are gzip-compressed at this level (-1: the compressor's default).
  bool gzip_enabled = true;
  int compression_level = -1;
  // Nothing but GET and HEAD goes out; the others answer "200 OK" locally.
  bool read_only = false;

 private:
  struct Prepared {
    std::string data;
    std::string content_type;
    std::string content_encoding;
    uint64_t size = 0;
  };
  core::errors::Result<Prepared> Prepare(const Body& body) const;

  std::shared_ptr<core::http::Transport> transport_;
  // The fixed headers of every request; the Authorization one holds the token,
  // so they are not handed out.
  core::http::Headers headers_;
};

// The process's client (the token comes from the option api-token).
std::shared_ptr<Client> NewClient(const std::string& token);

}  // namespace rza::api_client
