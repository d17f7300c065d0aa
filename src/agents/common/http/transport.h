#pragma once
// The process's HTTP/1.1 client seam. The REST API client and the Jolokia
// client make every request through a Transport; the real one runs over
// libcurl, tests hand in fakes. A transport never follows redirects: a 3xx
// answer comes back as it is and the caller decides what it means.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/error.h"

namespace rza::agents::common::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET", "POST", "PUT", "HEAD", ...
  std::string url;
  // Sent exactly as given, in this order; the transport adds only Host and
  // Content-Length (and Authorization when a basic user is set).
  Headers headers;
  std::string body;
  // Basic authentication, when set.
  std::optional<std::string> basic_user;
  std::string basic_password;
  // Overall time limit of this request; none means the transport's default.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  int status = 0;
  std::string status_text;  // the reason phrase as the server sent it
  Headers headers;          // as received, in order
  std::string body;
  // The Content-Length the server announced; none for chunked or unknown.
  std::optional<int64_t> content_length;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> Header(std::string_view name) const;
};

// A transport error (no answer: refused, reset, timed out, TLS failure, cancelled)
// travels as the error; any HTTP answer, 404 and 500 included, is a Response.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual core::errors::Result<Response> Do(const Request& req, std::stop_token st) = 0;
};

// The process-wide transport used by the API and Jolokia clients; the real
// libcurl one unless replaced (start-up's network set-up, or a test).
std::shared_ptr<Transport> Default();
void SetDefault(std::shared_ptr<Transport> t);

}  // namespace rza::agents::common::http
