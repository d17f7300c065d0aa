#pragma once
// The SIGPROF side of the profiler: CPU samples of every thread driven by the
// process's profiling timer, and the current stack of any one thread on
// request (a SIGPROF sent to that thread alone).
//
// The handler is async-signal-safe: it allocates nothing and takes no lock.
// It unwinds with the compiler runtime's unwinder, whose lookups need no
// lock with this C library; the unwinder is run once before the handler is
// installed, so nothing it binds lazily is first bound inside a signal. It
// writes each CPU sample into a fixed ring of slots that a reader drains;
// when the reader falls behind, samples are counted as lost rather than
// waited for. The handler is installed with SA_RESTART and stays installed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/errors/error.h"

namespace rza::agents::prof::sigprof {

// Deepest stack kept per sample.
inline constexpr int kMaxDepth = 64;
// Samples per second of CPU time.
inline constexpr int kHz = 100;

// Installs the handler (once per process); an error when another SIGPROF
// handler is in place.
core::errors::Error Install();

// Starts the profiling timer. "cpu profiling already in use" while running.
core::errors::Error StartCpu();
// Stops the timer and waits until no handler is still writing a sample.
void StopCpu();
bool CpuRunning();

// Hands every complete sample in the ring to `fn` (return addresses,
// innermost first; the innermost is the interrupted instruction plus one)
// and frees its slot. Returns the number of samples handed over. One reader
// at a time; after StopCpu it hands over everything that was recorded.
size_t Drain(const std::function<void(std::span<const uintptr_t>)>& fn);
// Samples dropped because the ring was full, since the process started.
uint64_t Lost();

// The current stack of thread `tid` of this process, in the same form as the
// CPU samples; none when the thread is gone or did not answer in time (it
// blocks SIGPROF, or is stopped). One request at a time.
std::optional<std::vector<uintptr_t>> ThreadStack(int tid, std::chrono::milliseconds timeout);

}  // namespace rza::agents::prof::sigprof
