/*
 * Reads URLs through libcurl's URL API into a Target. ReadURL sets the URL, then fetches scheme,
 * host, port, path and query in that order, stopping at the first failure. ParseTarget accepts
 * only http and https and asks for the scheme's default port. ParseProxyTarget accepts any scheme
 * libcurl can parse and fills in 443 or 1080 when no port is written.
 */
#include "core/http/curl_target.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"

namespace rza::core::http {

namespace {

using core::errors::Result;

// The scheme, host, port and target of a URL as libcurl reads it: `flags` for
// curl_url_set, `port_flags` for the port (none written and no default: 0).
Result<Target> ReadURL(const std::string& url, unsigned flags, unsigned port_flags) {
  // The unique_ptr frees the handle on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) core::fault::Raise("curl_url: out of memory");
  // One part of the URL, libcurl's copy freed however the read ends.
  auto get = [&](CURLUPart what, unsigned part_flags, std::string& out) {
    char* raw = nullptr;
    CURLUcode rc = curl_url_get(u.get(), what, &raw, part_flags);
    std::unique_ptr<char, decltype(&curl_free)> part(raw, curl_free);
    if (rc == CURLUE_OK) out = part.get();
    return rc;
  };
  Target t;
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags);
  if (rc == CURLUE_OK) rc = get(CURLUPART_SCHEME, 0, t.scheme);
  if (rc == CURLUE_OK) rc = get(CURLUPART_HOST, 0, t.host);
  if (rc == CURLUE_OK) {
    std::string port;
    // With port_flags 0 an absent port reads as CURLUE_NO_PORT, which is not an error; port stays
    // 0 for the caller to fill.
    CURLUcode prc = get(CURLUPART_PORT, port_flags, port);
    if (prc == CURLUE_OK) {
      std::from_chars(port.data(), port.data() + port.size(), t.port);
    } else if (prc != CURLUE_NO_PORT) {
      rc = prc;
    }
  }
  // The path is fetched URL-encoded, so it can go into the request line as written.
  if (rc == CURLUE_OK) rc = get(CURLUPART_PATH, CURLU_URLENCODE, t.origin_form);
  if (rc == CURLUE_OK) {
    std::string query;
    CURLUcode qrc = get(CURLUPART_QUERY, 0, query);
    if (qrc == CURLUE_OK) {
      t.origin_form += '?';
      t.origin_form += query;
    } else if (qrc != CURLUE_NO_QUERY) {
      rc = qrc;
    }
  }
  // The message is libcurl's text for the first failing step.
  if (rc != CURLUE_OK) return {{}, core::errors::New(curl_url_strerror(rc))};
  return {std::move(t), {}};
}

}  // namespace

Result<Target> ParseTarget(const std::string& url) {
  auto [t, err] = ReadURL(url, 0, CURLU_DEFAULT_PORT);
  if (err) return {{}, err};
  if (t.scheme != "http" && t.scheme != "https") {
    return {{},
            core::errors::New(
                fmt::format("unsupported protocol scheme {}", core::gofmt::Quote(t.scheme)))};
  }
  return {std::move(t), {}};
}

Result<Target> ParseProxyTarget(const std::string& proxy) {
  // CURLU_NON_SUPPORT_SCHEME lets schemes such as socks5 parse.
  auto [t, err] = ReadURL(proxy, CURLU_NON_SUPPORT_SCHEME, 0);
  if (err) return {{}, err};
  if (t.port == 0) t.port = t.scheme == "https" ? 443 : 1080;
  return {std::move(t), {}};
}

}  // namespace rza::core::http
