#include "api-client/client.h"

#include <mutex>

#include <fmt/format.h>

#include "api-client/gzip.h"
#include "api-client/stats.h"
#include "core/http/answer.h"
#include "core/steady/steady.h"
#include "core/url/mask.h"
#include "core/url/url.h"

namespace rza::api_client {

namespace http = core::http;
using core::errors::Error;

namespace {
std::mutex g_base_mu;
RZA_STEADY std::string& BaseURIRef() {
  static auto* s = new std::string(kDefaultBaseURI);
  return *s;
}

constexpr std::string_view kJsonContentType = "application/json";

// Why a request cannot be formed from this verb, URL and headers, if it cannot.
// A header value with a line break would end the header early and smuggle
// text into the request; the error names the header, never its value (the
// Authorization one holds the token).
RZA_STEADY Error CheckRequest(std::string_view verb, std::string_view url,
                              const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return core::errors::New(fmt::format("net/http: invalid header field value for {}", name));
  }
  if (verb.empty() || verb.find_first_of(" \t\r\n()<>@,;:\\\"/[]?={}") != std::string_view::npos)
    return core::errors::New("net/http: invalid method");
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f)
      return core::errors::New("net/url: invalid control character in URL");
  }
  if (!url.empty() && url.front() == ':') return core::errors::New("missing protocol scheme");
  // An unparsable URL (the base URL's fault, as a rule) forms no request. The
  // base URL may carry a password, which the error shows masked.
  if (auto parsed = core::url::ParseMasked(url); parsed.err) return parsed.err;
  return {};
}

// The answer's declared body length; none when unknown. Some answers never have a body.
std::optional<int64_t> DeclaredLength(std::string_view verb, const http::Response& r) {
  if (verb == "HEAD" || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200))
    return 0;
  return r.content_length;
}

ApiResponse Wrap(const http::Response& r) {
  ApiResponse a;
  a.StatusCode = r.status;
  a.Status = r.status_text.empty() ? std::to_string(r.status)
                                   : fmt::format("{} {}", r.status, r.status_text);
  a.Header = r.headers;
  return a;
}

// Reads the answer into the decoder's target.
Error DecodeAnswer(std::string_view verb, const http::Response& r, const Decoder& decoder) {
  std::optional<int64_t> length = DeclaredLength(verb, r);
  if (!decoder || length == 0 || verb == "HEAD") return {};
  if (!length && OnlyWhiteSpace(r.body)) return {};  // nothing, and nothing was promised
  auto [value, err] = ReadValue(r.body);
  if (err) return err;
  return decoder(value);
}
}  // namespace

void SetBaseURI(std::string uri) {
  std::lock_guard<std::mutex> g(g_base_mu);
  BaseURIRef() = std::move(uri);
}

RZA_STEADY std::string BaseURI() {
  std::lock_guard<std::mutex> g(g_base_mu);
  return BaseURIRef();
}

RZA_STEADY core::errors::Result<Stream> StreamJson(const Json& value) {
  return {Stream{Dump(value), std::string(kJsonContentType), true}, {}};
}

RZA_STEADY std::string BuildQueryString(const StringMap& params) {
  if (params.empty()) return "";
  std::string out = "?";
  for (const auto& [k, v] : params) {  // std::map: ascending byte order of the keys
    if (out.size() > 1) out += '&';
    out += core::url::Escape(k, core::url::Encoding::kQueryComponent);
    out += '=';
    out += core::url::Escape(v, core::url::Encoding::kQueryComponent);
  }
  return out;
}

Client::Client(const std::string& token, std::shared_ptr<http::Transport> transport)
    : transport_(std::move(transport)),
      headers_{
          {"Accept", "application/json"},
          {"Cache-Control", "no-cache, no-store"},
          {"Pragma", "no-cache"},
          {"Authorization", "Bearer " + token},
          {"User-Agent", fmt::format("quillmar-api-client/{}", kLibraryVersion)},
      } {}

std::shared_ptr<Client> NewClient(const std::string& token) {
  return std::make_shared<Client>(token);
}

RZA_STEADY core::errors::Result<Client::Prepared> Client::Prepare(const Body& body) const {
  Prepared p;
  p.content_type = kJsonContentType;
  if (const auto* value = std::get_if<Json>(&body)) {
    if (gzip_enabled) {
      auto [stream, err] = StreamJson(*value);
      if (err) return {{}, err};
      return Prepare(Body(std::move(stream)));
    }
    p.data = Dump(*value) + "\n";
    p.size = p.data.size();
  } else if (const auto* stream = std::get_if<Stream>(&body)) {
    p.content_type = stream->content_type;
    if (gzip_enabled && stream->gzip_it) {
      auto [zipped, err] = Gzip(stream->data, compression_level);
      if (err) return {{}, err};
      p.data = std::move(zipped);
      p.content_encoding = "gzip";
      p.size = p.data.size();
    } else {
      p.data = stream->data;  // size unknown until it is sent
    }
  }
  return {std::move(p), {}};
}

RZA_STEADY Reply Client::MakeRequest(std::string_view verb, std::string_view endpoint,
                                     const StringMap& params, const Body& body,
                                     const Decoder& decoder) {
  if (read_only && verb != "GET" && verb != "HEAD") {
    return {ApiResponse{200, "200 OK", {}}, {}};
  }
  auto [prepared, prep_err] = Prepare(body);
  if (prep_err) return {std::nullopt, prep_err};

  http::Request req;
  req.method = std::string(verb);
  req.url = fmt::format("{}/{}{}{}", BaseURI(), kApiVersion, endpoint, BuildQueryString(params));
  req.headers = headers_;
  req.headers.emplace_back("Content-Type", prepared.content_type);
  if (!prepared.content_encoding.empty())
    req.headers.emplace_back("Content-Encoding", prepared.content_encoding);
  if (Error err = CheckRequest(req.method, req.url, req.headers)) return {std::nullopt, err};
  req.body = std::move(prepared.data);
  req.timeout = kRequestTimeout;
  req.max_body_size = kMaxAnswerSize;
  // The request as sent declares its length whenever it has a body.
  if (prepared.size == 0) prepared.size = req.body.size();

  std::shared_ptr<http::Transport> transport = transport_ ? transport_ : http::Default();
  core::errors::Result<http::Response> sent =
      transport ? transport->Do(req, std::stop_token{})
                : core::errors::Result<http::Response>{
                      {}, core::errors::New("api-client: no HTTP transport installed")};
  CountRequest(endpoint, prepared.size);
  if (sent.err) return {std::nullopt, sent.err};

  const http::Response& answer = sent.value;
  Reply reply{Wrap(answer), {}};
  if (http::IsRedirect(answer)) {
    reply.err = core::errors::New(std::string(kErrRedirect));
    return reply;
  }
  if (answer.status > 299) {
    reply.err = core::errors::New(fmt::format("{}{}", kStatusErrorPrefix, reply.response->Status));
  }
  Error decode_err = DecodeAnswer(verb, answer, decoder);
  if (!reply.err) reply.err = decode_err;
  return reply;
}

}  // namespace rza::api_client
