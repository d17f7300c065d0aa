/*
 * Sends each Request through a new cpp-httplib client: the URL is split into authority and path,
 * timeouts, headers and body are copied over, and the reply becomes a Response, with transport
 * failures returned as error Results.
 */
#include "apiserver/httplib_transport.h"

#include <httplib.h>

namespace rza::testing::apiserver {

namespace http = rza::agents::common::http;

core::errors::Result<http::Response> HttplibTransport::Do(const http::Request& req,
                                                          std::stop_token) {
  const std::string scheme = "http://";
  if (req.url.rfind(scheme, 0) != 0) return {{}, core::errors::New("test transport: http only")};
  size_t path_at = req.url.find('/', scheme.size());
  std::string authority = req.url.substr(0, path_at);
  std::string target = path_at == std::string::npos ? "/" : req.url.substr(path_at);

  httplib::Client cli(authority);
  // Compressed bodies stay as sent, so tests see the raw bytes.
  cli.set_decompress(false);
  if (req.timeout) {
    cli.set_connection_timeout(*req.timeout);
    cli.set_read_timeout(*req.timeout);
    cli.set_write_timeout(*req.timeout);
  }
  httplib::Request hreq;
  hreq.method = req.method;
  hreq.path = target;
  for (const auto& [k, v] : req.headers) hreq.headers.emplace(k, v);
  hreq.body = req.body;
  auto res = cli.send(hreq);
  if (!res) return {{}, core::errors::New("test transport: " + httplib::to_string(res.error()))};

  http::Response out;
  out.status = res->status;
  out.status_text = res->reason;
  for (const auto& [k, v] : res->headers) out.headers.emplace_back(k, v);
  out.body = res->body;
  // A chunked reply keeps content_length at the Response default.
  if (res->has_header("Content-Length") && !res->has_header("Transfer-Encoding"))
    out.content_length = static_cast<int64_t>(res->get_header_value<uint64_t>("Content-Length"));
  return {std::move(out), {}};
}

}  // namespace rza::testing::apiserver
