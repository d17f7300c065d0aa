#pragma once
// Tables of host texts. Built on first use; nothing in the agent reads them
// yet.

#include <re2/re2.h>

#include <functional>
#include <set>
#include <string>

namespace rza::agents::common {

// "(.*):(\d+)": a host and a decimal port.
const re2::RE2& HostPortRegex();

// Host texts that may or may not mean this host, depending on who reads them:
// "localhost", "127.0.0.1", "0.0.0.0", "%", "'%'", "[::]", "::1", "[::1]", "::", "0".
const std::set<std::string, std::less<>>& HostIsConfusing();

// Host texts that name this host: "localhost", "127.0.0.1", "::1".
const std::set<std::string, std::less<>>& HostIsLocalhost();

}  // namespace rza::agents::common
