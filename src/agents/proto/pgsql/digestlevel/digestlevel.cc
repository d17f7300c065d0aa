#include "agents/proto/pgsql/digestlevel/digestlevel.h"

namespace rza::agents::proto::pgsql::digestlevel {

Level digestLevel;

}  // namespace rza::agents::proto::pgsql::digestlevel
