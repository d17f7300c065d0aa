#pragma once
// The command names and arities a Redis server reports in its COMMAND
// answer, and their comparison with the digester's command table.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/digest/redis/redis.h"
#include "core/errors/error.h"
#include "resp.h"

namespace rza::testing::redis {

// One command of the server. Its arity counts the command name: N means
// exactly N words, -N at least N. A sub-command's arity also counts the
// container's name.
struct ServerCommand {
  int64_t arity = 0;
  std::map<std::string, int64_t> subcommands;  // name after the "|" -> arity
};

using ServerCommands = std::map<std::string, ServerCommand>;

// Takes the names and arities out of a COMMAND answer.
core::errors::Result<ServerCommands> FromCommandReply(const Resp& reply);

// One line per difference between the table and the server, in name order:
//   "<cmd>: not in the server"
//   "<cmd> <sub>: no such sub-command"
//   "<cmd>: fewest arguments <n>, server <m>"
//   "<cmd>: most arguments <n>, server exactly <m>"
//   "<cmd>: most arguments <n>, server at least <m>"
// Arguments are counted as the table counts them, after the command name and
// the sub-command. A sub-command the server does not know is taken as the
// command's first argument. Digest positions are not key positions and are
// not compared.
std::vector<std::string> CompareWithServer(const core::digest::redis::redisCmdMapType& table,
                                           const ServerCommands& server);

}  // namespace rza::testing::redis
