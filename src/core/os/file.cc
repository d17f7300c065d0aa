/*
 * Reads symbolic-link targets and creates directory trees. Readlink grows its buffer until the
 * whole target fits. MkdirAll recurses to the parent before creating the path itself. IsDir both
 * detects a directory that already exists and accepts one made by someone else meanwhile.
 */
#include "core/os/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/os/errno.h"

namespace rza::core::os {

namespace {
// Doubled on each retry: 128, 256, 512 and so on.
constexpr size_t kFirstLinkBuffer = 128;

// Sets *err to stat's errno, to ENOTDIR for a non-directory, and to 0 for a directory.
bool IsDir(const std::string& path, int* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  *err = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return *err == 0;
}
}  // namespace

errors::Result<std::string> Readlink(const std::string& path) {
  for (size_t len = kFirstLinkBuffer;; len *= 2) {
    std::vector<char> buf(len);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return {"", PathError("readlink", path, errno)};
    // readlink truncates without telling, so n == len may be a cut-off target; only n < len proves
    // it is whole.
    if (static_cast<size_t>(n) < len) {
      std::string out(buf.data(), static_cast<size_t>(n));
      if (auto zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
      return {std::move(out), {}};
    }
  }
}

errors::Error MkdirAll(const std::string& path, mode_t mode) {
  int err = 0;
  if (IsDir(path, &err)) return {};
  // ENOTDIR can also come from stat when a path component is not a directory; access confirms that
  // the path itself exists.
  if (err == ENOTDIR && ::access(path.c_str(), F_OK) == 0) {
    return PathError("mkdir", path, ENOTDIR);  // exists, but not as a directory
  }
  // Make the parent first (trailing and repeated slashes do not count).
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // For "/a/b//c/", `end` drops the trailing slash, `slash` finds index 5, and `pend` backs over
  // the repeated slash, so the parent is "/a/b". "/a" and "a" have no parent to make.
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t pend = slash;
    while (pend > 0 && path[pend - 1] == '/') --pend;
    if (pend > 0) {
      if (errors::Error e = MkdirAll(path.substr(0, pend), mode)) return e;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because IsDir's stat may overwrite errno.
    int mkerr = errno;
    // Someone else may have made it meanwhile.
    if (IsDir(path, &err)) return {};
    return PathError("mkdir", path, mkerr);
  }
  return {};
}

}  // namespace rza::core::os
