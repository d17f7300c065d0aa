// The command table against a real redis-server's COMMAND answer: every
// command and sub-command of the table exists in the server, and the
// argument counts agree with the server's arity, except for the differences
// listed below. The table follows an older command syntax than the server's
// and is never edited to match it. The snapshot in testdata/ is the answer of
// Debian 12's redis-server 7.0.15 (gen/command_snapshot.sh writes it); when a
// redis-server is installed the test asks it as well.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/redis/redis.h"
#include "redis_server.h"
#include "resp.h"
#include "server_commands.h"
#include "support/temp_dir.h"

namespace redis = rza::core::digest::redis;
namespace peer = rza::testing::redis;

namespace {

struct Allowed {
  std::string_view difference;
  std::string_view reason;
};

// Each difference the comparison may report, with why the table keeps its own value.
const Allowed kAllowed[] = {
    {"debug object: no such sub-command",
     "DEBUG takes its sub-command as a plain argument; the server lists no sub-commands for it"},
    {"debug segfault: no such sub-command",
     "DEBUG takes its sub-command as a plain argument; the server lists no sub-commands for it"},
    {"pfadd: fewest arguments 2, server 1",
     "the server allows PFADD with a key alone (an empty HyperLogLog); the table follows the "
     "older syntax that needs at least one element"},
    {"pfmerge: fewest arguments 2, server 1",
     "the server made the source keys of PFMERGE optional; the table follows the older syntax "
     "that needs at least one source key"},
    {"sync: most arguments 4294967295, server exactly 0",
     "the server fixes SYNC at no arguments; the table leaves the upper limit open"},
};

std::set<std::string> allowedDifferences() {
  std::set<std::string> out;
  for (const Allowed& a : kAllowed) out.emplace(a.difference);
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// The differences that no entry of kAllowed accounts for.
std::vector<std::string> unexpected(const std::vector<std::string>& diffs) {
  std::set<std::string> allowed = allowedDifferences();
  std::vector<std::string> out;
  std::copy_if(diffs.begin(), diffs.end(), std::back_inserter(out),
               [&](const std::string& d) { return !allowed.contains(d); });
  return out;
}

peer::ServerCommands commandsFrom(std::string_view answer) {
  auto [reply, perr] = peer::ParseResp(answer);
  EXPECT_FALSE(perr) << perr.text();
  auto [commands, cerr] = peer::FromCommandReply(reply);
  EXPECT_FALSE(cerr) << cerr.text();
  return commands;
}

const peer::ServerCommands& snapshot() {
  static const peer::ServerCommands commands = [] {
    return commandsFrom(
        rza::testing::ReadFile(RZA_SOURCE_DIR "/tests/core/digest/redis/testdata/command.resp"));
  }();
  return commands;
}

TEST(RedisServerComparison, SnapshotDiffersOnlyAsListed) {
  redis::Init();
  const peer::ServerCommands& server = snapshot();
  ASSERT_GT(server.size(), 200u) << "snapshot missing or cut short";
  std::vector<std::string> diffs = peer::CompareWithServer(redis::redisCmdMap(), server);
  EXPECT_EQ(unexpected(diffs), std::vector<std::string>{}) << "all differences:\n" << join(diffs);
  // Every listed difference still occurs, so the list never outgrows the table.
  std::set<std::string> seen(diffs.begin(), diffs.end());
  for (const Allowed& a : kAllowed) {
    EXPECT_TRUE(seen.contains(std::string(a.difference))) << "no longer differs: " << a.difference;
  }
}

TEST(RedisServerComparison, LiveServerDiffersOnlyAsListed) {
  if (::access(peer::kRedisServer, X_OK) != 0) {
    GTEST_SKIP() << "redis-server is not installed (scripts/deps/redis.txt installs it); the "
                    "snapshot comparison still runs";
  }
  auto [answer, err] = peer::ExchangeWithRedisServer("*1\r\n$7\r\nCOMMAND\r\n*1\r\n$4\r\nQUIT\r\n");
  ASSERT_FALSE(err) << err.text();
  // The stream ends with the answer to QUIT.
  ASSERT_TRUE(answer.ends_with("+OK\r\n")) << answer.substr(0, 200);
  answer.resize(answer.size() - 5);
  peer::ServerCommands commands = commandsFrom(answer);
  ASSERT_GT(commands.size(), 200u);
  redis::Init();
  std::vector<std::string> diffs = peer::CompareWithServer(redis::redisCmdMap(), commands);
  EXPECT_EQ(unexpected(diffs), std::vector<std::string>{}) << "all differences:\n" << join(diffs);
}

// The comparison itself must notice a table that is wrong.
TEST(RedisServerComparison, ReportsEveryKindOfDifference) {
  redis::Init();
  redis::redisCmdMapType table;
  table["get"] = redis::redisCmdMap().at("get");
  table["get"].minArgs = 2;                       // server: GET key
  table["set"] = redis::redisCmdMap().at("set");  // SET key value [...]: agrees
  table["ttl"] = redis::redisCmdMap().at("ttl");
  table["ttl"].maxArgs = 2;  // server: exactly one argument
  table["lpush"] = redis::redisCmdMap().at("lpush");
  table["lpush"].maxArgs = 0;                      // server: at least two
  table["gett"] = redis::redisCmdMap().at("get");  // no such command
  table["config"] = redis::redisCmdMap().at("config");
  table["config"].subCmd.emplace("sett", 1);            // no such sub-command
  table["object"] = redis::redisCmdMap().at("object");  // sub-commands take the key: agrees
  table["client"] = redis::redisCmdMap().at("client");
  table["client"].subCmd = {{"kill", 1}};  // CLIENT KILL needs an argument
  std::vector<std::string> want = {
      "client: fewest arguments 0, server 1",       "config sett: no such sub-command",
      "get: fewest arguments 2, server 1",          "gett: not in the server",
      "lpush: most arguments 0, server at least 2", "ttl: most arguments 2, server exactly 1",
  };
  EXPECT_EQ(peer::CompareWithServer(table, snapshot()), want);
}

TEST(RedisServerComparison, RejectsBrokenAnswers) {
  const std::string_view broken[] = {
      "",
      "*1\r\n",               // element missing
      "*1\r\n$5\r\nget\r\n",  // bulk shorter than announced
      "$3\r\nget\r\nextra",   // bytes after the value
      "*99999999999\r\n",     // count beyond the input
      ":12x\r\n",             // not a number
      "?\r\n",                // unknown type
  };
  for (std::string_view b : broken) EXPECT_TRUE(peer::ParseResp(b).err) << b;
  auto [notCommands, err] = peer::ParseResp("*1\r\n*2\r\n:1\r\n$3\r\nget\r\n");
  ASSERT_FALSE(err);
  EXPECT_TRUE(peer::FromCommandReply(notCommands).err);
}

}  // namespace
