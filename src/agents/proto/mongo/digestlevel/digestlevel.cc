/*
 * Keeps the MongoDB digest's sort and strip values beside the shared level and changes all three
 * under the level's exclusive lock, so a Read sees a matching set. SetLevels derives the level
 * from the pair; Reset goes through it, while Init writes the level-0 values directly.
 */
#include "agents/proto/mongo/digestlevel/digestlevel.h"

namespace rza::agents::proto::mongo::digestlevel {
namespace {

// Guarded by digestLevel's lock.
SortType sortLevel = 2;
StripType stripLevel = 2;

}  // namespace

Level digestLevel;

void Init() {
  digestLevel.Update([](int64_t& level) {
    sortLevel = digestSortFlags[0];
    stripLevel = digestStripFlags[0];
    level = 0;
  });
}

void Level::Reset() { SetLevels(digestSortFlags[0], digestStripFlags[0]); }

void SetLevels(SortType sort, StripType strip) {
  digestLevel.Update([sort, strip](int64_t& level) {
    sortLevel = sort;
    stripLevel = strip;
    // Starts at 3, one past the last index, so a pair that no level admits is left at 3.
    level = static_cast<int64_t>(digestSortFlags.size());  // none admits both
    for (size_t i = 0; i < digestSortFlags.size(); ++i) {
      // The first index that admits both wins: sort 3, strip 2 fails index 0 (sort limit 2) and
      // fits index 1, giving level 1.
      if (sortLevel <= digestSortFlags[i] && stripLevel <= digestStripFlags[i]) {
        level = static_cast<int64_t>(i);
        break;
      }
    }
  });
}

SortType SortLevel() {
  return digestLevel.Read([] { return sortLevel; });
}

StripType StripLevel() {
  return digestLevel.Read([] { return stripLevel; });
}

}  // namespace rza::agents::proto::mongo::digestlevel
