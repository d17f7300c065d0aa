/*
 * Defines the PostgreSQL digest level and resets it to its start-up values.
 */
#include "agents/proto/pgsql/digestlevel/digestlevel.h"

namespace rza::agents::proto::pgsql::digestlevel {

Level digestLevel;

void Init() { digestLevel.Reset(); }

}  // namespace rza::agents::proto::pgsql::digestlevel
