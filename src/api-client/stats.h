#pragma once
// The API client's traffic counters: process-wide, only ever growing.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace rza::api_client {

struct Stats {
  uint64_t requests = 0;                         // requests handed to the transport
  uint64_t bytes_sent = 0;                       // sum of `per_endpoint`
  std::map<std::string, uint64_t> per_endpoint;  // body bytes by first path segment
};

// A copy of the counters.
Stats GetStats();

// The counter key of an endpoint: its first path segment ("/hosts/7/x" -> "hosts"),
// "_" when there is none.
std::string StatsKey(std::string_view endpoint);

// Counts one request and, when `size` is not 0, its body bytes under the endpoint's key.
void CountRequest(std::string_view endpoint, uint64_t size);

}  // namespace rza::api_client
