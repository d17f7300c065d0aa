/*
 * A single resolver task takes names off a bounded queue, resolves each through the lookup
 * function and stores the result under mu_, where Get reads it, while a flusher task swaps the
 * whole map out every kFlushEvery. Stop closes the queue, which ends the resolver once it has
 * drained, requests the flusher's stop and waits for both.
 */
#include "agents/common/resolver_cache.h"

#include <utility>

namespace rza::agents::common {

using core::netaddr::HostAddr;
using core::netaddr::IP;

ResolverCache::ResolverCache(core::clock::Clock& clock, core::netaddr::LookupFn lookup)
    : clock_(clock), lookup_(std::move(lookup)) {
  Flush();
  resolver_ = core::task::Go("resolver", [this] { ResolveLoop(); });
  flusher_ =
      core::task::Go("resolverFlush", [this, st = flusher_stop_.get_token()] { FlushLoop(st); });
}

ResolverCache::~ResolverCache() { Stop(); }

void ResolverCache::Stop() {
  requests_.TryClose();
  flusher_stop_.request_stop();
  resolver_.Wait();
  flusher_.Wait();
}

std::optional<IP> ResolverCache::Get(const std::string& host) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = cache_.find(host);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void ResolverCache::Flush() {
  // Declared before the lock, so the old map is destroyed only after the lock has been released.
  std::map<std::string, IP> old;  // freed outside the lock
  std::lock_guard<std::mutex> l(mu_);
  old.swap(cache_);
}

void ResolverCache::FlushLoop(std::stop_token st) {
  while (clock_.Sleep(kFlushEvery, st)) Flush();
}

void ResolverCache::ResolveLoop() {
  while (std::optional<std::string> name = requests_.Take()) {
    // An IPv4 address when the name has one, else the first IPv6 one.
    IP ip;
    auto [addrs, err] = lookup_(*name);
    if (!err) {
      for (const HostAddr& a : addrs) {
        if (a.ip.size == 4) {
          ip = a.ip;
          break;
        }
        if (ip.empty()) ip = a.ip;
      }
    }
    std::lock_guard<std::mutex> l(mu_);
    cache_[*name] = ip;
  }
}

ResolverCache& StartResolverCache() {
  // Never destroyed: its tasks run for the life of the process.
  static ResolverCache* cache = new ResolverCache(core::clock::Real(), core::netaddr::SystemLookup);
  return *cache;
}

}  // namespace rza::agents::common
