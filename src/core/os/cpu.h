#pragma once

#include "core/errors/error.h"

namespace rza::core::os {

// Limits every thread of the process to one processor: the one the caller
// runs on, or the first it may use. Tasks that only wake each other then
// hand over on one processor instead of waking a second one, and at most
// one of them runs at a time.
//
// The caller goes first, and the threads it starts from then on inherit
// its processor. The other threads come from /proc/self/task, read again
// until a reading shows no thread to limit and none that ended meanwhile:
// a thread that one not limited yet starts during a reading is missing
// from it. With no error, every thread is then on the processor, and so is
// every thread they start later, save one whose start was under way while
// its starter was being limited and that shows in the list only after the
// last reading: the kernel gave it the starter's former processors. A
// process whose threads keep starting threads faster than they are limited
// is given up on after 32 readings, with an error: threads started since
// the last reading may keep every processor.
//
// Then, as far as the kernel allows, each thread the readings found (and
// the caller) on the default scheduling policy moves to the batch policy,
// under which a woken thread does not take the processor from the one that
// woke it: each runs on until it waits. A thread inherits the policy of the
// thread that starts it, so one started during this call may keep the
// default. That is only an economy: a refusal (a seccomp filter, a
// container runtime) leaves that thread's policy as it was and never its
// processor.
//
// Threads that end while this runs are skipped. The error is the first
// thread the kernel would not limit to the processor (the others are
// limited all the same; threads it starts keep its processors); failing
// that, the thread list that could not be read (the caller, and the threads
// earlier readings found, are limited all the same), or the readings given
// up on.
errors::Error LimitToOneProcessor();

}  // namespace rza::core::os
