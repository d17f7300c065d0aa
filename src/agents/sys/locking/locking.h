#pragma once
// The single-instance lock: an advisory, non-blocking, exclusive flock on the
// file named after the program and the host ID in the lock directory, held
// until the process ends.

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::agents::sys::locking {

// The default lock directory.
inline constexpr std::string_view LockDir = "/var/lock/quillmar";

// What the caller writes to standard error before it exits with status 5 on
// any error from LockProcess.
inline constexpr std::string_view kAnotherInstance = "another instance appears to be running";

// Takes the instance lock on `dir`/`base`. The directory (and missing
// parents) is made with mode 0755; a directory that cannot be made or opened,
// that is owned by neither this user nor root, or that group or others may
// write, ends the process with a FATAL line "error creating locking directory
// (<dir>): <reason>" and status 1. The file is opened read-only, created with
// mode 0400, never through a symbolic link; failing that, or when another
// process holds the lock, the error is returned. The file stays open (and
// locked) for the rest of the process.
core::errors::Error LockProcess(const std::string& dir, const std::string& base);

// An exclusive flock on the whole open file `fd`, without waiting. The
// system's error, e.g. "resource temporarily unavailable" when held elsewhere.
core::errors::Error LockFile_NoBlock(int fd);

}  // namespace rza::agents::sys::locking
