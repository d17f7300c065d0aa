#pragma once
// Runs a real redis-server on a loopback port for one exchange.

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::testing::redis {

// The path of redis-server found on PATH, if any.
std::optional<std::string> FindRedisServer();

// Starts the server (no persistence, its files in a fresh temporary
// directory) on 127.0.0.1 at a free port, writes `request` on one
// connection, reads until the server closes it, stops the server and returns
// what it wrote. The request should end with QUIT so that the server closes.
core::errors::Result<std::string> ExchangeWithRedisServer(const std::string& server,
                                                          std::string_view request);

}  // namespace rza::testing::redis
