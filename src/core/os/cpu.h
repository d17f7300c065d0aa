#pragma once

#include "core/errors/error.h"

namespace rza::core::os {

// Keeps every thread of the process, and every thread started later, on one
// processor: the one the caller runs on, or the first it may use. Tasks that
// only wake each other then hand over on one processor instead of waking a
// second one, and at most one of them runs at a time. A thread on the default
// scheduling policy moves to the batch policy, under which a woken thread
// does not take the processor from the one that woke it: each runs on until
// it waits. Threads that end while this runs are skipped; a thread the
// kernel refuses is an error, but the threads handled before it stay limited.
errors::Error LimitToOneProcessor();

}  // namespace rza::core::os
