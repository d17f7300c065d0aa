#pragma once
// A background resolver with a cache: host names put on the request queue are
// resolved one at a time by the resolver's task and their address (empty when
// resolution failed) is cached; a flusher task empties the cache every 30
// minutes. Nothing in the agent feeds or reads the cache yet.
//
// The process's cache is started by StartResolverCache, which the program
// calls once early in its entry routine, before its other tasks; it is not
// started by static initialisation, so no task runs before main and the order
// of start-up is the program's to see.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "core/netaddr/ip.h"
#include "core/netaddr/resolve.h"
#include "core/task/task.h"

namespace rza::agents::common {

class ResolverCache {
 public:
  static constexpr size_t kQueueCapacity = 256;
  static constexpr std::chrono::minutes kFlushEvery{30};

  // Empties the cache and starts the resolver and the flusher.
  ResolverCache(core::clock::Clock& clock, core::netaddr::LookupFn lookup);
  // Stop, then gone.
  ~ResolverCache();
  ResolverCache(const ResolverCache&) = delete;
  ResolverCache& operator=(const ResolverCache&) = delete;

  // Host names waiting to be resolved. Closing it ends the resolver once it
  // has resolved what is queued.
  core::chan::Chan<std::string>& Requests() { return requests_; }

  // The cached address of `host`: none when the name is not cached, an
  // empty IP when its resolution failed.
  std::optional<core::netaddr::IP> Get(const std::string& host);

  // Closes the request queue, waits for the resolver to finish what is
  // queued, and ends the flusher. Later calls do nothing.
  void Stop();

 private:
  void Flush();
  void ResolveLoop();
  void FlushLoop(std::stop_token st);

  core::clock::Clock& clock_;
  const core::netaddr::LookupFn lookup_;
  core::chan::Chan<std::string> requests_{kQueueCapacity};

  std::mutex mu_;  // guards cache_
  std::map<std::string, core::netaddr::IP> cache_;

  std::stop_source flusher_stop_;
  core::task::Handle resolver_;
  core::task::Handle flusher_;
};

// Starts the process's resolver cache (real clock, system resolver) on the
// first call and returns it; later calls return the same one. It runs for the
// life of the process.
ResolverCache& StartResolverCache();

}  // namespace rza::agents::common
