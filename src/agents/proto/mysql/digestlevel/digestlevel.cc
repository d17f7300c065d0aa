/*
 * Defines the MySQL digest level; Init sets it back through Reset.
 */
#include "agents/proto/mysql/digestlevel/digestlevel.h"

namespace rza::agents::proto::mysql::digestlevel {

Level digestLevel;

void Init() { digestLevel.Reset(); }

}  // namespace rza::agents::proto::mysql::digestlevel
