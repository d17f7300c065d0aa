#include "core/os/cpu.h"

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/errno.h"
#include "core/os/threads.h"

namespace rza::core::os {
namespace {

// Readings of the thread list before giving up on a process whose threads
// keep starting threads faster than they can be limited.
constexpr int kMaxReadings = 32;
constexpr std::string_view kKeptStarting =
    "sched_setaffinity: threads kept starting on other processors";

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

// Where a thread may run: on the one processor only, elsewhere too (or
// unknown), or nowhere, having ended.
enum class Where { kOnIt, kElsewhere, kEnded };

// Where a thread may run, as against the processor `one`.
Where WhereIs(pid_t tid, const cpu_set_t& one) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(tid, sizeof mask, &mask) != 0) {
    return errno == ESRCH ? Where::kEnded : Where::kElsewhere;
  }
  return CPU_EQUAL(&mask, &one) ? Where::kOnIt : Where::kElsewhere;
}

// The threads met so far, sorted by ID.
class Seen {
 public:
  explicit Seen(pid_t first) : tids_{first} {}
  // False when `tid` was met already.
  bool Add(pid_t tid) {
    const auto at = std::lower_bound(tids_.begin(), tids_.end(), tid);
    if (at != tids_.end() && *at == tid) return false;
    tids_.insert(at, tid);
    return true;
  }
  const std::vector<pid_t>& tids() const { return tids_; }

 private:
  std::vector<pid_t> tids_;
};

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
  // Then the others, from the thread list, read again until a reading is
  // quiet: none of its threads to limit, and none ended before it was
  // looked at. A thread that one not limited yet starts after the list was
  // read is missing from it and keeps every processor; so may the threads
  // an ended one started, and a thread ending while the list is read can
  // make the reading miss the one after it. A thread found on the processor
  // already was limited, or started by a limited thread: the threads it
  // starts inherit its mask. Every thread's processor before any thread's
  // policy, so that nothing the policy change meets can leave a thread free.
  Seen seen(::gettid());
  errors::Error unsettled{std::string(kKeptStarting)};
  for (int reading = 0; reading < kMaxReadings; ++reading) {
    auto [tids, err] = ThreadIds();
    if (err) {
      unsettled = err;
      break;
    }
    bool quiet = true;
    for (const pid_t tid : tids) {
      const Where where = WhereIs(tid, one);
      if (where == Where::kEnded) quiet = false;
      if (!seen.Add(tid) || where != Where::kElsewhere) continue;
      quiet = false;
      if (auto terr = PinThread(tid, one); terr && !first) first = terr;
    }
    if (quiet) {
      unsettled = {};
      break;
    }
  }
  for (const pid_t tid : seen.tids()) PreferBatch(tid);
  return first ? first : unsettled;
}

}  // namespace rza::core::os
