#pragma once
// Small text helpers of the proxy lists.

#include <string_view>

namespace rza::agents::net::proxy {

// strings.TrimSpace for ASCII white space.
inline std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace rza::agents::net::proxy
