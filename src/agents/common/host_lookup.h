#pragma once
// Host-name resolution through the system resolver (hosts file, DNS), behind
// a function type so tests can hand in their own answers.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agents/common/ip.h"
#include "core/errors/error.h"

namespace rza::agents::common {

// One address of a host: a non-zero scope names the interface of a
// link-local IPv6 address (its text would carry a "%zone").
struct HostAddr {
  IP ip;
  uint32_t scope_id = 0;
};

using LookupFn =
    std::function<core::errors::Result<std::vector<HostAddr>>(const std::string& host)>;

// The addresses of `host` as the resolver answers them, in its order. One
// socket type is asked for: without one the resolver gives every address
// once per socket kind. An error holds the resolver's message.
core::errors::Result<std::vector<HostAddr>> SystemLookup(const std::string& host);

}  // namespace rza::agents::common
