#pragma once
// The process's HTTP/1.1 client seam. The REST API client and the Jolokia
// client make every request through a Transport; the real one runs over
// libcurl, tests hand in fakes. A transport never follows redirects: a 3xx
// answer comes back as it is and the caller decides what it means.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/error.h"
#include "core/net/dialer.h"

namespace rza::core::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET", "POST", "PUT", "HEAD", ...
  std::string url;
  // Sent exactly as given, in this order; the transport adds only Host and
  // Content-Length (and Authorization when a basic user is set; through a
  // plain http proxy, libcurl also adds Proxy-Connection, and
  // Proxy-Authorization when the proxy URL holds credentials).
  Headers headers;
  std::string body;
  // Basic authentication, when set.
  std::optional<std::string> basic_user;
  std::string basic_password;
  // Overall time limit of this request; none means the transport's default.
  std::optional<std::chrono::milliseconds> timeout;
  // The network namespace the calling thread is in, as a key (0: the host's).
  // Idle connections are kept per key, so a connection opened inside a joined
  // namespace is never reused outside it, nor the reverse.
  uint64_t net_namespace = 0;
  // The most bytes of answer body taken; a longer body ends the exchange
  // with an error. 0: no limit.
  size_t max_body_size = 0;
};

struct Response {
  int status = 0;
  std::string status_text;  // the reason phrase as the server sent it
  Headers headers;          // as received, in order
  std::string body;
  // The Content-Length the server announced; none for chunked or unknown; 0
  // for a status that has no body (1xx, 204, 304).
  std::optional<int64_t> content_length;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> Header(std::string_view name) const;
};

// The settings every request reads when it starts. Start-up builds the API
// client before the network set-up, so the transport cannot take them once
// when it is made; SetSettings replaces them for the requests that follow.
struct Settings {
  // Overall limit of a request whose Request.timeout is none.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // TCP connect and TLS handshake together.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // From the moment the request is written to its end to the status line;
  // 0: none.
  std::chrono::milliseconds response_header_timeout{std::chrono::seconds(30)};
  // TCP keep-alive probe period; 0: off.
  std::chrono::seconds keepalive{30};
  // The proxy URL for a destination ("http://host:port"), or "" to go
  // direct. None: always direct. Never asked for loopback destinations,
  // which are always reached directly. Proxy environment variables are read
  // only by whoever sets this.
  std::function<std::string(std::string_view scheme, std::string_view host, uint16_t port)> proxy;
  // PEM certificates; when set, the only roots trusted (the system store
  // and its directory are not consulted).
  std::string ca_pem;
  // When set, opens the connections it tunnels (to the destination, or to
  // the proxy), never those to loopback: a remote proxy would reach its own
  // loopback, and be handed the credentials meant for ours.
  std::shared_ptr<net::Dialer> dialer;
  // The limit of one such dial, a tunnel's handshake included (nothing in
  // libcurl can end a dial while it runs); 0: none but the stop request.
  std::chrono::milliseconds dial_timeout{std::chrono::seconds(30)};
};

void SetSettings(Settings s);
std::shared_ptr<const Settings> CurrentSettings();
// Grows with every SetSettings; idle connections of older settings are not reused.
uint64_t SettingsGeneration();

// A transport error (no answer: refused, reset, timed out, TLS failure, cancelled)
// travels as the error; any HTTP answer, 404 and 500 included, is a Response,
// also one whose body was cut short (the body holds what came). The error text
// never names the URL, so that the caller words it with the URL in the form it
// may show (credentials masked).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual core::errors::Result<Response> Do(const Request& req, std::stop_token st) = 0;
  // The requests at once, in parallel on the wire, from the calling thread;
  // one result per request, in their order. All come from the namespace the
  // calling thread is in. This one makes them one after another.
  virtual std::vector<core::errors::Result<Response>> DoAll(const std::vector<Request>& reqs,
                                                            std::stop_token st);
};

// The process-wide transport used by the API and Jolokia clients; the real
// libcurl one (NewCurlTransport) unless replaced (a test).
std::shared_ptr<Transport> Default();
void SetDefault(std::shared_ptr<Transport> t);

// The real transport: HTTP/1.1 over libcurl. Connections are kept in a small
// pool of handles per destination for the life of the process.
std::shared_ptr<Transport> NewCurlTransport();

}  // namespace rza::core::http
