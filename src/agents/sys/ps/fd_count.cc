/*
 * Counts a process's open descriptors by listing /proc/<pid>/fdinfo. When NativeCounterOK is set,
 * getDentCount parses raw getdents64 records in one static buffer shared by every call; otherwise
 * readdir counts the entries. A failed count is returned as 0.
 */
#include "agents/sys/ps/fd_count.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/os/dir.h"

namespace rza::agents::sys::ps {

namespace {

// The smallest record getdents64 writes: inode (8), offset (8), length (2),
// type (1) and at least one name byte plus its terminator, padded: anything
// shorter than 21 bytes cannot be a record.
constexpr size_t kMinRecord = 21;
// The record length follows the two 8-byte inode and offset fields.
constexpr size_t kRecLenOffset = 16;

// Off unless internal::SetNativeCounterOK turns it on.
std::atomic<bool> g_native_ok{false};
alignas(8) unsigned char g_dent_buf[kDentBufferSize];

}  // namespace

namespace internal {
void SetNativeCounterOK(bool ok) { g_native_ok.store(ok); }
}  // namespace internal

bool NativeCounterOK() { return g_native_ok.load(); }

uint32_t getDentCount(uint32_t fd) {
  uint32_t count = 0;
  long last = 0;
  for (;;) {
    last = ::syscall(SYS_getdents64, static_cast<int>(fd), g_dent_buf, kDentBufferSize);
    // The loop stops on 0 (end of listing), on -1, or on a size no real batch could have.
    if (last < static_cast<long>(kMinRecord) || last > static_cast<long>(kDentBufferSize)) break;
    size_t n = static_cast<size_t>(last);
    for (size_t off = 0; off < n;) {
      // A truncated or too-short record makes the whole count 0.
      if (n - off < kMinRecord) return 0;
      uint16_t reclen;
      std::memcpy(&reclen, g_dent_buf + off + kRecLenOffset, sizeof reclen);
      if (reclen < kMinRecord) return 0;
      off += reclen;
      ++count;
    }
  }
  // The count includes "." and "..", so 5 records give 3 descriptors; a last call other than 0
  // means the listing did not end cleanly, and 0 is returned.
  if (count <= 1 || last != 0) return 0;
  return count - 2;
}

uint32_t getFileDescriptorCount(uint32_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/";
  core::os::Dir d(::opendir(path.c_str()));
  if (!d) return 0;
  uint32_t count = 0;
  if (NativeCounterOK()) {
    count = getDentCount(static_cast<uint32_t>(::dirfd(d.get())));
  } else {
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(d.get());
      if (!e) {
        // A readdir error discards the partial count.
        if (errno != 0) count = 0;
        break;
      }
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
    }
  }
  return count;
}

}  // namespace rza::agents::sys::ps
