#include "agents/common/uptime.h"

#include <atomic>
#include <chrono>

namespace rza::agents::common {

namespace {
using Clock = std::chrono::steady_clock;
// Set by MarkStart. The count is read off the monotonic clock rather than
// kept by a task ticking every second: same value, no thread.
std::atomic<Clock::rep> g_start{0};
}  // namespace

void MarkStart() { g_start.store(Clock::now().time_since_epoch().count()); }

uint32_t Uptime() {
  const Clock::time_point start{Clock::duration(g_start.load())};
  if (start == Clock::time_point{}) return 1;  // not marked yet
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  return secs < 1 ? 1 : static_cast<uint32_t>(secs);
}

}  // namespace rza::agents::common
