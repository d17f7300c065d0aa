/*
 * Keeps process-wide traffic counters behind one mutex: CountRequest adds to them and GetStats
 * copies them out.
 */
#include "api-client/stats.h"

#include <mutex>

#include "core/steady/steady.h"

namespace rza::api_client {

namespace {
std::mutex g_stats_mux;
uint64_t g_request_count = 0;
RZA_STEADY std::map<std::string, uint64_t>& BytesSent() {
  // Allocated with new and never deleted, so the map outlives static destruction.
  static auto* m = new std::map<std::string, uint64_t>();
  return *m;
}
}  // namespace

RZA_STEADY std::string StatsKey(std::string_view endpoint) {
  // "/hosts/7/x" gives rest "hosts/7/x" and key "hosts"; "/", "//x" and any path without a leading
  // '/' give "_".
  if (endpoint.size() < 2 || endpoint.front() != '/') return "_";
  std::string_view rest = endpoint.substr(1);
  std::string_view key = rest.substr(0, rest.find('/'));
  return key.empty() ? "_" : std::string(key);
}

RZA_STEADY void CountRequest(std::string_view endpoint, uint64_t size) {
  // The key is built before the lock is taken, keeping the string work out of the locked section.
  std::string key = size != 0 ? StatsKey(endpoint) : std::string();
  std::lock_guard<std::mutex> g(g_stats_mux);
  ++g_request_count;
  if (size != 0) BytesSent()[key] += size;
}

RZA_STEADY Stats GetStats() {
  std::lock_guard<std::mutex> g(g_stats_mux);
  Stats s;
  s.requests = g_request_count;
  s.per_endpoint = BytesSent();
  for (const auto& [k, v] : s.per_endpoint) s.bytes_sent += v;
  return s;
}

}  // namespace rza::api_client
