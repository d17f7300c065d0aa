#pragma once
// Easy handles kept per destination for the life of the process. A handle
// keeps its own connection cache (in the multi handle it is driven through),
// so handing the same destination the same few handles reuses connections
// and TLS sessions; a handle per request would connect, and re-read the CA
// bundle, every time. Requests to one destination come from several tasks
// (the poller, the API client's callers, threads that come and
// go), so the handles belong to the destination, not to a thread.

#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/steady/steady.h"

namespace rza::core::http {

// Where a handle's connections lead: the destination, the network namespace
// they were opened in and the settings they were opened with.
struct PoolKey {
  std::string scheme;
  std::string host;
  uint32_t port = 0;
  uint64_t net_namespace = 0;
  uint64_t generation = 0;
  // How many requests the handle runs at once.
  size_t width = 1;

  RZA_STEADY friend bool operator<(const PoolKey& a, const PoolKey& b) {
    return std::tie(a.scheme, a.host, a.port, a.net_namespace, a.generation, a.width) <
           std::tie(b.scheme, b.host, b.port, b.net_namespace, b.generation, b.width);
  }
};

// Easy handles driven together through one multi handle, whose connection
// cache they share. Owns them: a fault while one is set up or driven cleans
// them up on the way out.
struct CurlHandle {
  std::vector<CURL*> easy;
  CURLM* multi = nullptr;

  CurlHandle() = default;
  CurlHandle(CurlHandle&& o) noexcept
      : easy(std::exchange(o.easy, {})), multi(std::exchange(o.multi, nullptr)) {}
  CurlHandle& operator=(CurlHandle&& o) noexcept {
    if (this != &o) {
      Reset();
      easy = std::exchange(o.easy, {});
      multi = std::exchange(o.multi, nullptr);
    }
    return *this;
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  ~CurlHandle() { Reset(); }

 private:
  void Reset() noexcept;
};

class HandlePool {
 public:
  explicit HandlePool(size_t max_idle_per_key) : max_idle_(max_idle_per_key) {}
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // An idle handle for the key, or a new one. When the key's settings
  // generation differs from the last one asked for, the idle handles of every
  // other generation are dropped on the way.
  CurlHandle Acquire(const PoolKey& key);
  // Keeps the handle for the key's next request, unless enough are idle or
  // the settings have changed since it was taken.
  void Release(const PoolKey& key, CurlHandle h, uint64_t current_generation);

 private:
  const size_t max_idle_;
  std::mutex mu_;
  std::map<PoolKey, std::vector<CurlHandle>> idle_;
  uint64_t last_generation_ = 0;
};

}  // namespace rza::core::http
