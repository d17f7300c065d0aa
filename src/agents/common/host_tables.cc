/*
 * Builds each host table once, on first call, as a function-local static; the sets compare
 * transparently, so string_view lookups need no copy.
 */
#include "agents/common/host_tables.h"

namespace rza::agents::common {

const re2::RE2& HostPortRegex() {
  // The greedy first group ends at the last colon before digits: "[::1]:80" gives "[::1]" and
  // "80".
  static const re2::RE2 re(R"((.*):(\d+))");
  return re;
}

const std::set<std::string, std::less<>>& HostIsConfusing() {
  static const std::set<std::string, std::less<>> s = {
      "localhost", "127.0.0.1", "0.0.0.0", "%", "'%'", "[::]", "::1", "[::1]", "::", "0"};
  return s;
}

const std::set<std::string, std::less<>>& HostIsLocalhost() {
  static const std::set<std::string, std::less<>> s = {"localhost", "127.0.0.1", "::1"};
  return s;
}

}  // namespace rza::agents::common
