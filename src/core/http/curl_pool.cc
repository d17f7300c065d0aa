#include "core/http/curl_pool.h"

#include "core/fault/fault.h"

namespace rza::core::http {

HandlePool::~HandlePool() {
  for (auto& [key, handles] : idle_) {
    for (auto h : handles) Destroy(h);
  }
}

CurlHandle HandlePool::Acquire(const PoolKey& key) {
  std::vector<CurlHandle> stale;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (key.generation != last_generation_) {
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (it->first.generation == key.generation) {
          ++it;
          continue;
        }
        stale.insert(stale.end(), it->second.begin(), it->second.end());
        it = idle_.erase(it);
      }
      last_generation_ = key.generation;
    }
    auto it = idle_.find(key);
    if (it != idle_.end() && !it->second.empty()) {
      CurlHandle h = it->second.back();
      it->second.pop_back();
      for (auto s : stale) Destroy(s);
      return h;
    }
  }
  for (auto s : stale) Destroy(s);
  CurlHandle h;
  h.multi = curl_multi_init();
  if (!h.multi) core::fault::Raise("curl: cannot create a handle");
  for (size_t i = 0; i < key.width; ++i) {
    h.easy.push_back(curl_easy_init());
    if (!h.easy.back()) core::fault::Raise("curl: cannot create a handle");
  }
  return h;
}

void HandlePool::Release(const PoolKey& key, CurlHandle h, uint64_t current_generation) {
  if (key.generation == current_generation) {
    std::lock_guard<std::mutex> l(mu_);
    auto& handles = idle_[key];
    if (handles.size() < max_idle_) {
      handles.push_back(h);
      return;
    }
  }
  Destroy(h);
}

size_t HandlePool::IdleCount() {
  std::lock_guard<std::mutex> l(mu_);
  size_t n = 0;
  for (const auto& [key, handles] : idle_) n += handles.size();
  return n;
}

void HandlePool::Destroy(CurlHandle h) {
  // The multi handle first: closing its connections may still use the easy ones.
  if (h.multi) curl_multi_cleanup(h.multi);
  for (CURL* e : h.easy) curl_easy_cleanup(e);
}

}  // namespace rza::core::http
