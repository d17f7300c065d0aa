#pragma once
// The MongoDB digest level: how far a MongoDB digest may sort and strip a
// command. Set at start-up to level 0; nothing in this program changes it.

#include <array>
#include <cstdint>

#include "agents/proto/levels/level.h"

namespace rza::agents::proto::mongo::digestlevel {

using SortType = uint8_t;
using StripType = uint8_t;

// The highest sort and strip values that levels 0, 1 and 2 admit.
inline constexpr std::array<SortType, 3> digestSortFlags = {2, 3, 3};
inline constexpr std::array<StripType, 3> digestStripFlags = {2, 2, 3};

class Level : public levels::Level {
 public:
  // SetLevels with the sort and strip values of level 0, which makes the level 0.
  void Reset();
};

// The package's level; its lock guards the sort and strip values too.
extern Level digestLevel;

// Sets the start-up values: sort 2, strip 2, level 0. The entry routine
// calls it once before any task starts.
void Init();

// Stores the sort and strip values and makes the level the lowest one that
// admits both (3 when none does).
void SetLevels(SortType sort, StripType strip);

// The stored sort and strip values (2 and 2 at start-up).
SortType SortLevel();
StripType StripLevel();

}  // namespace rza::agents::proto::mongo::digestlevel
