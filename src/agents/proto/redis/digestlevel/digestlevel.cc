/*
 * Defines the Redis digest level: Init only sets it to 0, while Reset also hands level 0's flags
 * to the digester.
 */
#include "agents/proto/redis/digestlevel/digestlevel.h"

namespace rza::agents::proto::redis::digestlevel {

Level digestLevel;

void Init() {
  digestLevel.Update([](int64_t& level) { level = 0; });
}

void Level::Reset() {
  Update([](int64_t& level) {
    level = 0;
    core::digest::redis::SetDigestFlags(digestFlags[0]);
  });
}

}  // namespace rza::agents::proto::redis::digestlevel
