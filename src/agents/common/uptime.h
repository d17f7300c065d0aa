#pragma once
// Whole seconds since the process started, never less than 1.

#include <cstdint>

namespace rza::agents::common {

// Marks the start; main calls it before anything else.
void MarkStart();

uint32_t Uptime();

}  // namespace rza::agents::common
