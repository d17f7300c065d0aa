#pragma once
// The Redis digest level. Its settings are the Redis digester's flags word;
// the level is 0 at start-up and nothing in this program changes it.

#include <array>

#include "agents/proto/levels/level.h"
#include "core/digest/redis/redis.h"

namespace rza::agents::proto::redis::digestlevel {

// The Redis digester flags of levels 0 and 1.
inline constexpr std::array<core::digest::redis::DigestFlags, 2> digestFlags = {1, 4};

class Level : public levels::Level {
 public:
  // Level 0, handing the flags of level 0 to the Redis digester.
  void Reset();
};

// The package's level.
extern Level digestLevel;

// Sets the start-up level 0; the digester's flags word is the Redis table's
// own (core::digest::redis::Init). The entry routine calls it once before
// any task starts.
void Init();

}  // namespace rza::agents::proto::redis::digestlevel
