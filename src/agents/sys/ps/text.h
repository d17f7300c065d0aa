#pragma once
// Text helpers shared by the /proc readers.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/strings/lower.h"
#include "core/strings/trim.h"

namespace rza::agents::sys::ps::text {

using core::strings::kSpace;
using core::strings::Lower;
using core::strings::TrimSpace;

// The value of a hexadecimal digit (either case), or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes as hexadecimal bytes: an even number of digits, either case.
inline bool IsHex(std::string_view s) {
  if (s.size() % 2 != 0) return false;
  for (char c : s)
    if (HexDigit(c) < 0) return false;
  return true;
}

// The %v form of a list: "[a b c]".
template <class T>
std::string ListV(const std::vector<T>& items) {
  return "[" + fmt::format("{}", fmt::join(items, " ")) + "]";
}

}  // namespace rza::agents::sys::ps::text
