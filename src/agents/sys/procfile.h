#pragma once
// Small readers of /proc files and directories, with error texts in the
// "op path: message" form the agent's messages use.

#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"
#include "core/os/errno.h"
#include "core/os/file.h"

namespace rza::agents::sys {

// The errno texts and Readlink are core::os's; these names stay for the
// readers that still call them unqualified in this namespace.
using core::os::ErrnoText;
using core::os::PathError;
using core::os::Readlink;

// The whole content of a file (procfs files report size 0, so it is read to
// the end in chunks).
core::errors::Result<std::string> ReadFile(const std::string& path);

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
