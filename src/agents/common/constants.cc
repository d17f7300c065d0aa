/*
 * Defines the two query identifiers declared in the header, each computed once during static
 * initialization.
 */
#include "agents/common/constants.h"

#include "core/ident/ident.h"

namespace rza::agents::common {

const uint64_t GENERIC_LOGIN_QUERYID = core::ident::IDFromString("login");
const uint64_t UNKNOWN_PREPSTMT_QUERYID = core::ident::IDFromString("unknown prepared statement");

}  // namespace rza::agents::common
