#include "agents/proto/mysql/digestlevel/digestlevel.h"

namespace rza::agents::proto::mysql::digestlevel {

Level digestLevel;

}  // namespace rza::agents::proto::mysql::digestlevel
