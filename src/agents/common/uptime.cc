#include "agents/common/uptime.h"

#include <chrono>

namespace rza::agents::common {

namespace {
// Set while the program loads. The count is read off the monotonic clock
// rather than kept by a task ticking every second: same value, no thread.
const auto g_start = std::chrono::steady_clock::now();
}  // namespace

uint32_t Uptime() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - g_start)
          .count();
  return secs < 1 ? 1 : static_cast<uint32_t>(secs);
}

}  // namespace rza::agents::common
