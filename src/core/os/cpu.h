#pragma once

#include "core/errors/error.h"

namespace rza::core::os {

// Keeps every thread of the process, and every thread started later, on one
// processor: the one the caller runs on, or the first it may use. Tasks that
// only wake each other then hand over on one processor instead of waking a
// second one, and at most one of them runs at a time.
//
// Then, as far as the kernel allows, a thread on the default scheduling
// policy moves to the batch policy, under which a woken thread does not take
// the processor from the one that woke it: each runs on until it waits. That
// is only an economy: a refusal (a seccomp filter, a container runtime)
// leaves that thread's policy as it was and never its processor.
//
// Threads that end while this runs are skipped. The error is the first
// thread the kernel would not limit to the processor; every other thread is
// limited all the same.
errors::Error LimitToOneProcessor();

}  // namespace rza::core::os
