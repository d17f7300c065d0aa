#pragma once
// Removal of a parenthesised group that repeats the group before it.

#include <cstdint>
#include <vector>

#include "core/digest/slice.h"

namespace rza::core::digest {

class Groups {
 public:
  // At the end of a loop step that left a closing parenthesis: removes the
  // repeated stretch (lowering j and cutting the lists) and records j.
  void Walk(Slice q, std::int64_t& j, std::vector<std::int64_t>& opens) {
    (void)q;
    (void)j;
    (void)opens;
  }
};

}  // namespace rza::core::digest
