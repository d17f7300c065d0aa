#include "core/os/cpu.h"

#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/os/errno.h"
#include "core/os/threads.h"

namespace rza::core::os {
namespace {

// The processor to stay on: the current one when the process may use it,
// else the first one it may use; -1 when the mask names none.
int ChooseProcessor(const cpu_set_t& allowed) {
  const int current = sched_getcpu();
  if (current >= 0 && current < CPU_SETSIZE && CPU_ISSET(current, &allowed)) return current;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return -1;
}

// A thread that has ended meanwhile (ESRCH) needs nothing.
errors::Error PinThread(pid_t tid, const cpu_set_t& one) {
  if (sched_setaffinity(tid, sizeof one, &one) == 0 || errno == ESRCH) return {};
  return PathError("sched_setaffinity", tid == 0 ? "self" : std::to_string(tid), errno);
}

// A thread woken by another waits for the processor instead of taking it
// from the waker: on one processor that saves a switch there and back per
// wake-up, as the waker goes on until it waits itself. Only the default
// policy is changed; one an administrator chose stays, as does the nice
// value. Best effort: whatever the kernel says, the thread keeps running.
void PreferBatch(pid_t tid) {
  if (sched_getscheduler(tid) != SCHED_OTHER) return;
  const sched_param batch{};  // priority 0, the only one the policy has
  (void)sched_setscheduler(tid, SCHED_BATCH, &batch);
}

}  // namespace

errors::Error LimitToOneProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return PathError("sched_getaffinity", "self", errno);
  }
  const int cpu = ChooseProcessor(allowed);
  if (cpu < 0) return errors::Error("sched_getaffinity self: no processor allowed");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // The caller first: threads it starts from now on inherit its mask and
  // its policy.
  errors::Error first = PinThread(0, one);
  PreferBatch(0);
  auto [tids, err] = ThreadIds();
  if (err) return first ? first : err;
  // Every thread's processor before any thread's policy, so that nothing
  // the policy change meets can leave a thread free.
  for (const pid_t tid : tids) {
    if (auto terr = PinThread(tid, one); terr && !first) first = terr;
  }
  for (const pid_t tid : tids) PreferBatch(tid);
  return first;
}

}  // namespace rza::core::os
