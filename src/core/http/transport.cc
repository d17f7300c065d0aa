/*
 * Holds the process-wide default transport and HTTP settings. Default builds the libcurl transport
 * on first use unless SetDefault put another in place. SetSettings swaps in an immutable snapshot
 * and then bumps a generation counter, which callers read before the snapshot.
 */
#include "core/http/transport.h"

#include <strings.h>

#include <atomic>
#include <mutex>

#include "core/steady/steady.h"

namespace rza::core::http {

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // Names are compared only when their lengths match, so "Host" never matches "Hostname"; of
    // repeated headers, the first one wins.
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

std::vector<core::errors::Result<Response>> Transport::DoAll(const std::vector<Request>& reqs,
                                                             std::stop_token st) {
  std::vector<core::errors::Result<Response>> out;
  out.reserve(reqs.size());
  // Runs one request at a time on the calling thread, each with the same stop token, so results
  // keep the order of `reqs`.
  for (const auto& r : reqs) out.push_back(Do(r, st));
  return out;
}

namespace {
std::mutex g_mu;
std::shared_ptr<Transport> g_default;

std::mutex g_settings_mu;
std::shared_ptr<const Settings> g_settings = std::make_shared<const Settings>();
std::atomic<uint64_t> g_generation{0};
}  // namespace

RZA_STEADY std::shared_ptr<Transport> Default() {
  std::lock_guard<std::mutex> l(g_mu);
  if (!g_default) g_default = NewCurlTransport();
  return g_default;
}

void SetDefault(std::shared_ptr<Transport> t) {
  std::lock_guard<std::mutex> l(g_mu);
  g_default = std::move(t);
}

void SetSettings(Settings s) {
  auto next = std::make_shared<const Settings>(std::move(s));
  std::lock_guard<std::mutex> l(g_settings_mu);
  g_settings = std::move(next);
  // The counter is bumped only after the swap. A reader that loads the new generation and then the
  // settings always gets these settings or newer ones.
  g_generation.fetch_add(1);
}

RZA_STEADY std::shared_ptr<const Settings> CurrentSettings() {
  std::lock_guard<std::mutex> l(g_settings_mu);
  return g_settings;
}

RZA_STEADY uint64_t SettingsGeneration() { return g_generation.load(); }

}  // namespace rza::core::http
