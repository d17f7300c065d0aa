#pragma once
// The PostgreSQL digest level and the digester flags it selects. Level 0 and flags
// 0 at start-up; nothing in this program changes them.

#include "agents/proto/levels/sql_level.h"

namespace rza::agents::proto::pgsql::digestlevel {

using levels::sqlDigestFlags;

using Level = levels::SqlLevel;

// The package's level; its lock guards the flags too (Level::Flags).
extern Level digestLevel;

// Sets the start-up values: level 0 with the flags of level 0. The entry
// routine calls it once before any task starts.
void Init();

}  // namespace rza::agents::proto::pgsql::digestlevel
