#include "agents/proto/mongo/digestlevel/digestlevel.h"

#include <mutex>
#include <shared_mutex>

namespace rza::agents::proto::mongo::digestlevel {
namespace {

// Guards the level and the two values.
std::shared_mutex digestLevelLock;
SortType sortLevel = 2;
StripType stripLevel = 2;

}  // namespace

Level digestLevel;

int64_t Level::Get() const {
  std::shared_lock lock(digestLevelLock);
  return value_;
}

void Level::Reset() { SetLevels(digestSortFlags[0], digestStripFlags[0]); }

void SetLevels(SortType sort, StripType strip) {
  std::unique_lock lock(digestLevelLock);
  sortLevel = sort;
  stripLevel = strip;
  auto level = static_cast<int64_t>(digestSortFlags.size());  // none admits both
  for (size_t i = 0; i < digestSortFlags.size(); ++i) {
    if (sortLevel <= digestSortFlags[i] && stripLevel <= digestStripFlags[i]) {
      level = static_cast<int64_t>(i);
      break;
    }
  }
  digestLevel.value_ = level;
}

SortType SortLevel() {
  std::shared_lock lock(digestLevelLock);
  return sortLevel;
}

StripType StripLevel() {
  std::shared_lock lock(digestLevelLock);
  return stripLevel;
}

}  // namespace rza::agents::proto::mongo::digestlevel
