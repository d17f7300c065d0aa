#pragma once
// Trimming in the sense of Go's strings.TrimSpace, for ASCII texts: the
// /proc files and the proxy lists the agent reads are ASCII.

#include <string_view>

namespace rza::core::strings {

// The white space that TrimSpace removes.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";

// `s` without leading and trailing ASCII white space.
inline std::string_view TrimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace rza::core::strings
