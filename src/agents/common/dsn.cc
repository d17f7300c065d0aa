/*
 * Builds the log form of a credential map from its five keys, reading each through a lookup that
 * leaves the map untouched.
 */
#include "agents/common/dsn.h"

#include <fmt/format.h>

namespace rza::agents::common {

namespace {
// A missing key yields an empty string, so absent and empty values print alike.
std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}
}  // namespace

std::string LoggingDSN(const std::map<std::string, std::string>& creds, bool /*mask*/) {
  // The marker's length alone reflects the password: "***" when empty, "****" when set.
  const char* pass = Get(creds, "pass").empty() ? "***" : "****";
  return fmt::format("{}:{}@{}:{}/{}", Get(creds, "user"), pass, Get(creds, "host"),
                     Get(creds, "port"), Get(creds, "db"));
}

}  // namespace rza::agents::common
