#pragma once
// File-system routines whose results and error texts other packages rely on.

#include <sys/types.h>
#include <string>

#include "core/errors/error.h"

namespace rza::core::os {

// The target of the symbolic link at `path`, of any length. Error:
// "readlink <path>: <message>".
errors::Result<std::string> Readlink(const std::string& path);

// Creates `path` and any missing parents with `mode` (less the umask);
// directories that exist are left alone. A path that exists as something
// other than a directory: "mkdir <path>: not a directory"; other failures
// "mkdir <dir>: <message>" for the directory that could not be made.
errors::Error MkdirAll(const std::string& path, mode_t mode);

}  // namespace rza::core::os
