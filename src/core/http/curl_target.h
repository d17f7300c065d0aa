#pragma once
// Where a request goes, as libcurl reads its URL: the transport keys its
// handle pool by it, words the request line from it and asks the proxy
// choice about it, so every reading of a URL goes through libcurl's own
// parser and cannot disagree with the one libcurl makes.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/errors/error.h"
#include "core/steady/steady.h"

namespace rza::core::http {

// The destination of a request as libcurl reads the URL.
struct Target {
  std::string scheme;
  std::string host;  // IPv6 literals in brackets
  uint32_t port = 0;
  // The request line's target as libcurl writes it on a first attempt: the
  // path, then "?" and the query when the URL has one, an empty one too.
  std::string origin_form;
};

// An http or https URL; without a port, the scheme's. Another scheme that
// libcurl knows is the error "unsupported protocol scheme" with the scheme
// quoted; one it does not know, libcurl's own error.
core::errors::Result<Target> ParseTarget(const std::string& url);

// Where libcurl connects for a proxy URL (http, https, socks5, socks5h):
// its host and port; without a port, libcurl's defaults (443 for https
// proxies, 1080 for the others).
core::errors::Result<Target> ParseProxyTarget(const std::string& proxy);

// The targets of the URLs requested lately. The poller asks for the same
// few URLs every second, and reading one through libcurl's URL parser costs
// more than the rest of setting up its request. Errors are not kept.
class TargetCache {
 public:
  RZA_STEADY core::errors::Result<Target> Parse(const std::string& url) {
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = targets_.find(url);
      if (it != targets_.end()) return {it->second, {}};
    }
    auto parsed = ParseTarget(url);
    if (parsed.err) return parsed;
    std::lock_guard<std::mutex> l(mu_);
    // A bound, not an eviction policy: the URLs asked for repeatedly are few.
    if (targets_.size() >= kMaxKept) targets_.clear();
    targets_.emplace(url, parsed.value);
    return parsed;
  }

 private:
  static constexpr size_t kMaxKept = 64;
  std::mutex mu_;
  std::map<std::string, Target, std::less<>> targets_;
};

}  // namespace rza::core::http
