#pragma once
// Splitting in the sense of Go's strings.Split: every occurrence of the
// separator cuts, so empty pieces take part and n separators give n+1 pieces.

#include <string_view>
#include <vector>

namespace rza::core::strings {

// The pieces of `s` between the occurrences of `sep`, left to right; "" gives
// one empty piece. An empty `sep` cuts between every two bytes ("" gives none).
// The pieces view `s`.
inline std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  if (sep.empty()) {
    for (size_t i = 0; i < s.size(); ++i) parts.push_back(s.substr(i, 1));
    return parts;
  }
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + sep.size());
  }
}

}  // namespace rza::core::strings
