/*
 * Keeps idle CurlHandles per PoolKey under one mutex. Acquire takes the newest idle handle for the
 * key or builds a fresh one; Release hands it back. When a key's generation differs from the last
 * one asked for, the idle handles of all other generations are moved out under the lock and
 * destroyed only after it is released.
 */
#include "core/http/curl_pool.h"

#include "core/fault/fault.h"
#include "core/steady/steady.h"

namespace rza::core::http {

HandlePool::~HandlePool() = default;

RZA_STEADY CurlHandle HandlePool::Acquire(const PoolKey& key) {
  std::vector<CurlHandle> stale;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The purge runs only on a change of generation, not on every call.
    if (key.generation != last_generation_) {
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->first.generation == key.generation) {
          ++it;
          continue;
        }
        for (auto& h : it->second) stale.push_back(std::move(h));
        it = idle_.erase(it);
      }
      last_generation_ = key.generation;
    }
    auto it = idle_.find(key);
    if (it != idle_.end() && !it->second.empty()) {
      CurlHandle h = std::move(it->second.back());
      it->second.pop_back();
      return h;  // the stale ones are cleaned up after the lock is let go
    }
  }
  // Clearing here destroys the purged handles outside the lock, before new ones are made.
  stale.clear();
  CurlHandle h;
  h.multi = curl_multi_init();
  if (!h.multi) core::fault::Raise("curl: cannot create a handle");
  // One easy handle for each request the handle runs at once.
  h.easy.reserve(key.width);
  for (size_t i = 0; i < key.width; ++i) {
    h.easy.push_back(curl_easy_init());
    // If Raise leaves here, h's destructor cleans up the handles made so far.
    if (!h.easy.back()) core::fault::Raise("curl: cannot create a handle");
  }
  return h;
}

RZA_STEADY void HandlePool::Release(const PoolKey& key, CurlHandle h, uint64_t current_generation) {
  // A handle from an older generation is not kept; it is destroyed when h leaves scope.
  if (key.generation == current_generation) {
    std::lock_guard<std::mutex> l(mu_);
    auto& handles = idle_[key];
    // Past max_idle_ per key, the handle is destroyed instead of kept.
    if (handles.size() < max_idle_) {
      handles.push_back(std::move(h));
      return;
    }
  }
}

RZA_STEADY void CurlHandle::Reset() noexcept {
  // The multi handle first: closing its connections may still use the easy ones.
  if (multi) curl_multi_cleanup(std::exchange(multi, nullptr));
  for (CURL* e : easy) curl_easy_cleanup(e);
  easy.clear();
}

}  // namespace rza::core::http
