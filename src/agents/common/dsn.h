#pragma once
// The log form of a database credential set.

#include <map>
#include <string>

namespace rza::agents::common {

// "user:****@host:port/db" from the keys "user", "pass", "host", "port" and
// "db" (an absent key counts as empty). The password never appears: it reads
// "****" when set and "***" when empty, whatever `mask` says.
std::string LoggingDSN(const std::map<std::string, std::string>& creds, bool mask);

}  // namespace rza::agents::common
