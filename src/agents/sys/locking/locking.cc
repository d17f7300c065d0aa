#include "agents/sys/locking/locking.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "core/os/errno.h"
#include "core/os/fd.h"
#include "core/os/file.h"
#include "log/log.h"

namespace rza::agents::sys::locking {

namespace {
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0400;

// The open lock file; never closed, so the lock lasts as long as the process.
std::atomic<int> g_lock_file{-1};

[[noreturn]] void DirectoryFailure(const std::string& dir, const std::string& reason) {
  log::Fatalf("error creating locking directory ({}): {}", dir, reason);
}

// Another local user must not be able to create the directory first (under a
// world-writable /var/lock), plant a link in it or hold its lock, so only a
// directory of this user or root that nobody else may write is accepted.
std::string CheckOwnership(const struct stat& st) {
  uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    return me == 0 ? fmt::format("lock directory is owned by uid {}, not by root", st.st_uid)
                   : fmt::format("lock directory is owned by uid {}, not by uid {} or root",
                                 st.st_uid, me);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format("lock directory mode {:04o} lets group or others write", st.st_mode & 07777);
  }
  return "";
}

// The lock directory, made when missing and checked; the process ends on failure.
core::os::Fd OpenLockDir(const std::string& dir) {
  if (core::errors::Error err = core::os::MkdirAll(dir, kDirMode))
    DirectoryFailure(dir, err.text());
  core::os::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) DirectoryFailure(dir, core::os::PathError("open", dir, errno).text());
  struct stat st;
  if (::fstat(fd.fd(), &st) != 0)
    DirectoryFailure(dir, core::os::PathError("stat", dir, errno).text());
  if (std::string why = CheckOwnership(st); !why.empty()) DirectoryFailure(dir, why);
  return fd;
}
}  // namespace

core::errors::Error LockProcess(const std::string& dir, const std::string& base) {
  core::os::Fd dirfd = OpenLockDir(dir);
  // Relative to the checked directory, so a directory swapped meanwhile does not count.
  int fd =
      ::openat(dirfd.fd(), base.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  int open_err = errno;
  dirfd.Close();
  if (fd < 0) {
    std::string path = dir.ends_with('/') ? dir + base : dir + "/" + base;
    return core::os::PathError("open", path, open_err);
  }
  g_lock_file.store(fd);
  return LockFile_NoBlock(fd);
}

core::errors::Error LockFile_NoBlock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return core::errors::Error(core::os::ErrnoText(errno));
  return {};
}

}  // namespace rza::agents::sys::locking
