#include "agents/proto/redis/digestlevel/digestlevel.h"

#include <mutex>
#include <shared_mutex>

namespace rza::agents::proto::redis::digestlevel {
namespace {

std::shared_mutex digestLevelLock;

}  // namespace

Level digestLevel;

int64_t Level::Get() const {
  std::shared_lock lock(digestLevelLock);
  return value_;
}

void Level::Reset() {
  std::unique_lock lock(digestLevelLock);
  value_ = 0;
  core::digest::redis::SetDigestFlags(digestFlags[0]);
}

}  // namespace rza::agents::proto::redis::digestlevel
