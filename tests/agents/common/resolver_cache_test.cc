#include "agents/common/resolver_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_clock.h"

using namespace std::chrono_literals;
using rza::agents::common::ResolverCache;
using rza::core::netaddr::GetIP;
using rza::core::netaddr::HostAddr;
using rza::core::netaddr::IP;
using rza::testing::FakeClock;
namespace errors = rza::core::errors;

namespace {

errors::Result<std::vector<HostAddr>> Lookup(const std::string& host) {
  auto addr = [](const char* s) { return HostAddr{*GetIP(s), 0}; };
  if (host == "v4") return {{addr("10.0.0.1")}, {}};
  if (host == "mapped") return {{addr("::ffff:10.0.0.2")}, {}};
  if (host == "v6") return {{addr("2001:db8::1"), addr("2001:db8::2")}, {}};
  if (host == "both") return {{addr("2001:db8::1"), addr("10.0.0.3")}, {}};
  if (host == "none") return {{}, {}};
  return {{}, errors::New("lookup " + host + ": no such host")};
}

// Waits (briefly, bounded) until the resolver has stored `host`.
bool WaitCached(ResolverCache& c, const std::string& host) {
  for (int i = 0; i < 10000; ++i) {
    if (c.Get(host)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(ResolverCache, StoresOneAddressPerNameAndEmptyOnFailure) {
  FakeClock clock;
  ResolverCache cache(clock, Lookup);
  for (const char* h : {"v4", "mapped", "v6", "both", "none", "bad"}) cache.Requests().Put(h);
  cache.Stop();  // resolves what is queued, then ends
  EXPECT_EQ(cache.Get("v4"), *GetIP("10.0.0.1"));
  EXPECT_EQ(cache.Get("mapped")->size, 4);
  EXPECT_EQ(cache.Get("mapped"), *GetIP("10.0.0.2"));
  EXPECT_EQ(cache.Get("v6"), *GetIP("2001:db8::1"));
  EXPECT_EQ(cache.Get("both"), *GetIP("10.0.0.3"));  // IPv4 preferred
  EXPECT_EQ(cache.Get("none"), IP{});
  EXPECT_EQ(cache.Get("bad"), IP{});
  EXPECT_EQ(cache.Get("never-asked"), std::nullopt);
  cache.Stop();
}

TEST(ResolverCache, FlushedEveryThirtyMinutes) {
  FakeClock clock;
  ResolverCache cache(clock, Lookup);
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the flusher
  for (int round = 0; round < 2; ++round) {
    cache.Requests().Put("v4");
    ASSERT_TRUE(WaitCached(cache, "v4"));
    clock.Advance(ResolverCache::kFlushEvery - 1ns);
    ASSERT_TRUE(clock.WaitForSleepers(1));
    EXPECT_TRUE(cache.Get("v4"));
    clock.Advance(1ns);
    ASSERT_TRUE(clock.WaitForSleepers(1));  // flushed and asleep again
    EXPECT_EQ(cache.Get("v4"), std::nullopt);
  }
}

TEST(ResolverCache, ManyWritersOneResolver) {
  FakeClock clock;
  ResolverCache cache(clock, Lookup);
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; n < 100; ++n) cache.Requests().Put("h" + std::to_string(i * 100 + n));
    });
  for (auto& t : writers) t.join();
  cache.Stop();
  for (int i = 0; i < 400; ++i) EXPECT_EQ(cache.Get("h" + std::to_string(i)), IP{}) << i;
}

}  // namespace
