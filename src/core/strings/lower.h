#pragma once
// Lower-casing for ASCII texts: host names, proxy lists and /proc identifiers
// compare without regard to case, and none of them is read as anything but
// ASCII. The process never sets a locale, so this is also what tolower does.

#include <string>
#include <string_view>

namespace rza::core::strings {

// `s` with A to Z turned to a to z; every other byte unchanged.
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace rza::core::strings
