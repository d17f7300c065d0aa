#pragma once
// Values of the process-level routines that other packages read.

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace rza::agents::common {

// The waits between database connection attempts, in order; past the end the
// last one repeats.
inline constexpr std::array<std::chrono::seconds, 6> cnxRetryDelay = {
    std::chrono::seconds(2),  std::chrono::seconds(4),  std::chrono::seconds(8),
    std::chrono::seconds(16), std::chrono::seconds(30), std::chrono::seconds(60)};

// Stands in place of a query text that is withheld.
inline constexpr std::string_view SECRET_QUERY_TEXT_BYTE = "/**/";

// Query identifiers of a login and of an unknown prepared statement (the
// identifiers of the texts "login" and "unknown prepared statement").
extern const uint64_t GENERIC_LOGIN_QUERYID;
extern const uint64_t UNKNOWN_PREPSTMT_QUERYID;

}  // namespace rza::agents::common
