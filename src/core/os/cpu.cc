#include "core/os/cpu.h"

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "core/os/dir.h"
#include "core/os/errno.h"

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

errors::Error LimitThread(pid_t tid, const cpu_set_t& one) {
  if (sched_setaffinity(tid, sizeof one, &one) == 0 || errno == ESRCH) return {};
  return PathError("sched_setaffinity", std::to_string(tid), errno);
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
  // The caller first: threads it starts from now on inherit its mask.
  if (auto err = LimitThread(0, one)) return err;
  Dir tasks(::opendir("/proc/self/task"));
  if (!tasks) return PathError("open", "/proc/self/task", errno);
  while (const dirent* entry = ::readdir(tasks.get())) {
    const std::string_view name = entry->d_name;
    pid_t tid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), tid);
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    if (auto err = LimitThread(tid, one)) return err;
  }
  return {};
}

}  // namespace rza::core::os
