// The Redis command table. It follows the command syntax of the Redis
// versions the digester was written for, not the newest server's: argument
// limits and digest positions are the digester's, which is why it is kept as
// data here and never regenerated from a server's COMMAND answer.

#include <initializer_list>
#include <string_view>

#include "core/digest/redis/redis.h"
#include "core/fault/fault.h"

namespace rza::core::digest::redis {
namespace {

// The table as the digester knows it, grouped by (fewest arguments, most
// arguments, digest positions).
void addCommands(redisCmdMapType& m) {
  // Each name gets its own entry with the fewest and most argument counts (kNoLimit for no
  // maximum) and the digest positions of its group.
  auto add = [&m](uint32_t minArgs, uint32_t maxArgs, std::initializer_list<int64_t> digest,
                  std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
      redisCmdType c;
      c.minArgs = minArgs;
      c.maxArgs = maxArgs;
      c.digest.assign(digest.begin(), digest.end());
      // emplace never overwrites, so a name listed twice leaves added false and trips the check.
      bool added = m.emplace(std::string(name), std::move(c)).second;
      fault::Check(added, "redis command listed twice");
    }
  };
  // Commands that take no arguments and have no digest positions.
  add(0, 0, {},
      {"bgrewriteaof", "bgsave", "cluster", "dbsize", "discard", "exec", "flushall", "flushdb",
       "lastsave", "monitor", "multi", "ping", "quit", "randomkey", "role", "save", "time",
       "unwatch"});
  add(0, 1, {-1}, {"debug", "info", "shutdown"});
  add(0, kNoLimit, {}, {"command", "pubsub", "punsubscribe", "sync"});
  add(0, kNoLimit, {0}, {"client", "config", "script"});
  add(0, kNoLimit, {0, 1, 2}, {"unsubscribe"});
  add(1, 1, {}, {"auth", "echo", "keys", "select"});
  add(1, 1, {-1}, {"decr",     "dump", "exists", "get",    "hgetall", "hkeys", "hlen", "hvals",
                   "incr",     "llen", "lpop",   "object", "persist", "pttl",  "rpop", "scard",
                   "smembers", "spop", "strlen", "ttl",    "type",    "zcard"});
  add(1, 2, {0}, {"slowlog", "srandmember"});
  add(1, 3, {0}, {"bitcount"});
  add(1, 5, {1, 3}, {"scan"});
  add(1, kNoLimit, {}, {"psubscribe"});
  add(1, kNoLimit, {0}, {"sort"});
  add(1, kNoLimit, {0, 1, 2},
      {"del", "mget", "pfcount", "sdiff", "sinter", "subscribe", "sunion", "watch"});
  add(2, 2, {-1}, {"hexists", "hget", "move", "rename", "renamenx", "rpoplpush", "slaveof"});
  add(2, 2, {0},
      {"append", "decrby", "expire", "expireat", "getbit", "getset", "incrby", "incrbyfloat",
       "lindex", "lpushx", "pexpire", "pexpireat", "publish", "rpushx", "setnx", "sismember",
       "zrank", "zrevrank", "zscore"});
  add(2, 4, {-1}, {"bitpos"});
  add(2, 5, {0, 2, 4}, {"set"});
  add(2, 6, {0, 2, 4}, {"hscan", "sscan", "zscan"});
  add(2, kNoLimit, {}, {"eval"});
  add(2, kNoLimit, {0}, {"evalsha", "lpush", "pfadd", "rpush", "sadd", "srem", "zrem"});
  add(2, kNoLimit, {0, 1, 2}, {"blpop", "brpop", "hdel", "hmget", "pfmerge"});
  add(2, kNoLimit, {0, 1, 2, 3}, {"sdiffstore", "sinterstore", "sunionstore"});
  add(2, kNoLimit, {0, 2, 4}, {"mset", "msetnx"});
  add(3, 3, {-1}, {"brpoplpush", "hincrbyfloat"});
  add(3, 3, {0},
      {"getrange", "lrange", "lrem", "lset", "ltrim", "psetex", "restore", "setbit", "setex",
       "setrange", "substr", "zcount", "zincrby", "zlexcount", "zremrangebylex", "zremrangebyrank",
       "zremrangebyscore"});
  add(3, 3, {0, 1}, {"hincrby", "hset", "hsetnx", "smove"});
  add(3, 4, {0, 3}, {"zrange", "zrevrange"});
  add(3, 6, {0, 3}, {"zrangebylex", "zrevrangebylex"});
  add(3, 7, {0, 3, 4}, {"zrangebyscore", "zrevrangebyscore"});
  add(3, kNoLimit, {0}, {"zadd"});
  add(3, kNoLimit, {0, 1, 2, 3}, {"bitop"});
  add(3, kNoLimit, {0, 1, 3, 5}, {"hmset"});
  add(3, kNoLimit, {0, 2, 3}, {"zinterstore", "zunionstore"});
  add(4, 4, {0, 1, 2}, {"linsert"});
  add(5, 7, {-1}, {"migrate"});
}

// The empty name of "command" stands for the command without a sub-command.
void addSubCommands(redisCmdMapType& m) {
  // Sub-commands can only be attached to commands already in the map, so this must run after
  // addCommands; a missing parent trips the check.
  auto sub = [&m](std::string_view command, std::initializer_list<std::string_view> names) {
    auto it = m.find(command);
    fault::Check(it != m.end(), "redis sub-commands of an unknown command");
    // Every sub-command maps to 1; a repeated name is left as it was, since emplace does not
    // overwrite.
    for (std::string_view name : names) it->second.subCmd.emplace(std::string(name), 1);
  };
  sub("client", {"getname", "kill", "list", "pause", "setname"});
  sub("cluster", {"slots"});
  sub("command", {"count", "getkeys", "info", ""});
  sub("config", {"get", "resetstat", "rewrite", "set"});
  sub("debug", {"object", "segfault"});
  sub("object", {"refcount", "encoding", "idletime"});
  sub("pubsub", {"channels", "numsub", "numpat"});
  sub("script", {"exists", "flush", "kill", "load"});
}

// The order matters: addSubCommands looks up the entries addCommands made.
redisCmdMapType buildCmdMap() {
  redisCmdMapType m;
  addCommands(m);
  addSubCommands(m);
  return m;
}

}  // namespace

// The map is built once, on the first call, as a function-local static whose initialization C++
// runs once even with concurrent callers; every caller gets the same read-only map.
const redisCmdMapType& redisCmdMap() {
  static const redisCmdMapType m = buildCmdMap();
  return m;
}

}  // namespace rza::core::digest::redis
