#pragma once
// Which container a process belongs to, from its HOSTNAME environment entry
// or its devices cgroup:
//   "HN=" + 12 lower-case hex digits  a docker container (HOSTNAME or cgroup id)
//   "LX=" + id                        an lxc container (cgroup)

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::agents::sys::ps {

// The container name of process `pid`, or "" and an error whose text lists
// why each rule failed, e.g.
// "environ.HOSTNAME not found ; /docker/ not found; /lxc/ not found".
// Error "no NS support" when namespace support is off.
core::errors::Result<std::string> getContainerName(uint64_t pid);

// The rules on the contents of the two files (none: the file was unreadable).
core::errors::Result<std::string> ContainerNameFrom(
    const std::optional<std::string>& environ, const std::optional<std::string>& cgroup,
    const std::set<std::string, std::less<>>& blacklist);

// Names never accepted as an lxc id: the loopback host names, "" and this
// host's own name (trimmed, lower case), read on first use.
const std::set<std::string, std::less<>>& BlacklistedIds();

}  // namespace rza::agents::sys::ps
