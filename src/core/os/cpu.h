#pragma once

#include "core/errors/error.h"

namespace rza::core::os {

// Keeps every thread of the process, and every thread started later, on one
// processor: the one the caller runs on, or the first it may use. Tasks that
// only wake each other then hand over on one processor instead of waking a
// second one, and at most one of them runs at a time. Threads that end while
// this runs are skipped; a thread the kernel refuses is an error, but the
// threads handled before it stay limited.
errors::Error LimitToOneProcessor();

}  // namespace rza::core::os
