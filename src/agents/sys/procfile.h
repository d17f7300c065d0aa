#pragma once
// Small readers of /proc files and directories, with error texts in the
// "op path: message" form the agent's messages use.
//
// Readlink and the errno texts duplicate what core/os offers on the runner
// branch; they move there once that lands.

#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"

namespace rza::agents::sys {

// The C library's message for `err` with a lower-case first letter
// ("no such file or directory").
std::string ErrnoText(int err);

// "op path: message", e.g. "open /proc/7/io: permission denied".
core::errors::Error PathError(std::string_view op, std::string_view path, int err);

// The whole content of a file (procfs files report size 0, so it is read to
// the end in chunks).
core::errors::Result<std::string> ReadFile(const std::string& path);

// The target of a symbolic link, of any length; error "readlink <path>: <message>".
core::errors::Result<std::string> Readlink(const std::string& path);

// The names in a directory other than "." and "..", in ascending byte order;
// error "open <path>: <message>" (or "readdirent <path>: ..." when listing fails midway).
core::errors::Result<std::vector<std::string>> ReadDirNames(const std::string& path);

// A directory entry with whether it is a directory (from the entry's type).
struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// As ReadDirNames, with each entry's type.
core::errors::Result<std::vector<DirEntry>> ReadDir(const std::string& path);

}  // namespace rza::agents::sys
