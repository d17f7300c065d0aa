#pragma once
// Runs a real redis-server on a loopback port for one exchange.

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::testing::redis {

// Where Debian's redis-server package installs the server.
inline constexpr char kRedisServer[] = "/usr/bin/redis-server";

// Starts the server (no persistence, its files in a fresh temporary
// directory) on 127.0.0.1 at a free port, writes `request` on one
// connection, reads until the server closes it, stops the server and returns
// what it wrote. The request should end with QUIT so that the server closes.
core::errors::Result<std::string> ExchangeWithRedisServer(std::string_view request);

}  // namespace rza::testing::redis
