#pragma once
// The Redis digest level. Its settings are the Redis digester's flags word;
// the level is 0 at start-up and nothing in this program changes it.

#include <array>
#include <cstdint>

#include "core/digest/redis/redis.h"

namespace rza::agents::proto::redis::digestlevel {

// The Redis digester flags of levels 0 and 1.
inline constexpr std::array<core::digest::redis::DigestFlags, 2> digestFlags = {1, 4};

// The package's digest level; read and changed under the package's lock.
class Level {
 public:
  constexpr Level() = default;
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  int64_t Get() const;

  // Level 0, handing the flags of level 0 to the Redis digester.
  void Reset();

 private:
  int64_t value_ = 0;
};

// The current level.
extern Level digestLevel;

}  // namespace rza::agents::proto::redis::digestlevel
