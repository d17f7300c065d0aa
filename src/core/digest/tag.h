#pragma once

#include <string>
#include <vector>

namespace rza::core::digest {

// One name/value tag taken from a comment, both normalised.
struct Tag {
  std::string Name;
  std::string Value;
  bool operator==(const Tag&) const = default;
};

}  // namespace rza::core::digest
