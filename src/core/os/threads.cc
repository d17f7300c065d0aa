/*
 * Lists this process's threads by reading the entries of /proc/self/task. Only names made entirely
 * of digits with a positive value count, so "." and ".." are skipped; Dir closes the stream on
 * every return.
 */
#include "core/os/threads.h"

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "core/os/dir.h"
#include "core/os/errno.h"

namespace rza::core::os {

errors::Result<std::vector<pid_t>> ThreadIds() {
  Dir tasks(::opendir("/proc/self/task"));
  if (!tasks) return {{}, PathError("open", "/proc/self/task", errno)};
  std::vector<pid_t> ids;
  while (const dirent* entry = ::readdir(tasks.get())) {
    const std::string_view name = entry->d_name;
    pid_t tid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), tid);
    if (ec == std::errc() && end == name.data() + name.size() && tid > 0) ids.push_back(tid);
  }
  return {std::move(ids), {}};
}

}  // namespace rza::core::os
