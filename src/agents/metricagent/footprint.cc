#include "agents/metricagent/footprint.h"

#include <malloc.h>

#include <thread>

#include "core/os/cpu.h"
#include "core/os/trim.h"

namespace rza::agents::metricagent {

// The agent's threads sleep most of each second, so an arena per thread
// costs more private memory than sharing one lock costs time: about 60 KiB
// less dirty memory, and no CPU time the bench can tell apart.
void ShareOneMallocArena() {
  (void)mallopt(M_ARENA_MAX, 1);  // NOLINT(concurrency-mt-unsafe): no other thread exists yet
}

// The tasks mostly wait and wake each other. On one processor a wake-up
// costs a switch instead of waking a second processor: start-up takes about
// 16 ms less CPU time and polling a third less (2.4 -> 1.6 ms a second).
// Under the batch policy a woken task waits until its waker waits instead
// of taking the processor from it: polling another quarter less (1.6 -> 1.2
// ms a second). Only an economy: the tasks synchronise as if they ran in
// parallel, so a refusal is harmless and not reported.
void RunOnOneProcessor() { (void)core::os::LimitToOneProcessor(); }

// The heap's free pages and the code and read-only data that only start-up
// touched go back to the host: private memory 7.4 -> 3.3 MB (clean pages
// 5.4 -> 1.4 MB), for about 7 ms of CPU time once. The code that keeps
// running comes back a page at a time as it is touched, which is why the
// link lays it out together.
void GiveBackStartupMemory() {
  std::this_thread::sleep_for(kGiveBackAfter);
  core::os::TrimStartupMemory();
}

}  // namespace rza::agents::metricagent
