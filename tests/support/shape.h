#pragma once
// Checks a text against a shape without regular expressions: in the shape,
// '9' stands for any digit, '#' for a digit or a blank, 'A' for an upper-case
// and 'a' for a lower-case letter; every other character stands for itself.

#include <string_view>

namespace rza::testing {

inline bool MatchesShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok;
    switch (shape[i]) {
      case '9':
        ok = c >= '0' && c <= '9';
        break;
      case '#':
        ok = c == ' ' || (c >= '0' && c <= '9');
        break;
      case 'A':
        ok = c >= 'A' && c <= 'Z';
        break;
      case 'a':
        ok = c >= 'a' && c <= 'z';
        break;
      default:
        ok = c == shape[i];
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace rza::testing
