/*
 * Reads whole files and directory listings with plain system calls and turns failures into "op
 * path: message" errors. ReadDirNames is ReadDir with the entry types dropped.
 */
#include "agents/sys/procfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os/dir.h"
#include "core/os/errno.h"
#include "core/os/fd.h"

namespace rza::agents::sys {

core::errors::Result<std::string> ReadFile(const std::string& path) {
  core::os::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {"", core::os::PathError("open", path, errno)};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.fd(), buf, sizeof buf);
    // An interrupted read is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"", core::os::PathError("read", path, errno)};
    // Only a zero-length read ends the loop; short reads just append, since procfs sizes are
    // unknown.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return {std::move(out), {}};
}

core::errors::Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  core::os::Dir d(::opendir(path.c_str()));
  if (!d) return {{}, core::os::PathError("open", path, errno)};
  std::vector<DirEntry> out;
  for (;;) {
    // Reset first, because readdir returns null both at the end and on error, and only errno tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) return {{}, core::os::PathError("readdirent", path, errno)};
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some filesystems leave d_type unknown. A stat relative to the open directory, not following
    // links, decides instead, and a failed stat counts as not a directory.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    out.push_back(DirEntry{std::string(name), is_dir});
  }
  // Sorted by name bytes so the result does not depend on the order readdir returns.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return {std::move(out), {}};
}

core::errors::Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  auto [entries, err] = ReadDir(path);
  if (err) return {{}, err};
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& e : entries) names.push_back(std::move(e.name));
  return {std::move(names), {}};
}

}  // namespace rza::agents::sys
