#pragma once

#include <sys/types.h>

#include <vector>

#include "core/errors/error.h"

namespace rza::core::os {

// The thread IDs of this process as /proc shows them now; threads may start
// or end while it reads. An error when /proc cannot be read (hidden, say).
errors::Result<std::vector<pid_t>> ThreadIds();

}  // namespace rza::core::os
