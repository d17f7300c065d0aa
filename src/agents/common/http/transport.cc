/*
 * Finds headers by case-insensitive name and guards the process-wide default transport with a
 * mutex. Default hands out a shared_ptr copy, so a caller's transport stays alive even after
 * SetDefault replaces it.
 */
#include "agents/common/http/transport.h"

#include <mutex>
#include <strings.h>

namespace rza::agents::common::http {

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Comparing sizes first makes strncasecmp compare whole names; the first match wins.
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

namespace {
std::mutex g_mu;
std::shared_ptr<Transport> g_default;
}  // namespace

std::shared_ptr<Transport> Default() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_default;
}

void SetDefault(std::shared_ptr<Transport> t) {
  std::lock_guard<std::mutex> l(g_mu);
  g_default = std::move(t);
}

}  // namespace rza::agents::common::http
