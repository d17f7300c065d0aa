#pragma once
// Data of a digester for Redis commands: the command table (sub-commands,
// argument limits and the argument positions a digest keeps), a replacer
// that lower-cases ASCII letters, and the process-wide word of Redis digest
// flags. The program carries the data; the digester that reads it lives
// elsewhere.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rza::core::digest::redis {

// The sub-commands of one command; every value is 1.
using redisSubcmdType = std::map<std::string, int, std::less<>>;

// maxArgs of a command without an upper limit.
inline constexpr uint32_t kNoLimit = 0xFFFFFFFF;

// One command. Arguments are counted after the command name, and for a
// command with sub-commands after the sub-command too.
struct redisCmdType {
  redisSubcmdType subCmd;  // empty: the command has no sub-commands
  uint32_t minArgs = 0;
  uint32_t maxArgs = 0;         // kNoLimit: no upper limit
  std::vector<int64_t> digest;  // zero-based positions; empty: none; -1 only alone
};

// Lower-case command name to its description.
using redisCmdMapType = std::map<std::string, redisCmdType, std::less<>>;

// Builds the package's data in its fixed order: the flags word becomes 1,
// then the replacer and the command table are made. The entry routine calls
// it once at start-up, before any task starts; later calls do nothing.
void Init();

// The command table (154 commands). Read without a lock: it never changes
// once built.
const redisCmdMapType& redisCmdMap();

// `s` with every byte 'A'..'Z' lower-cased and every other byte unchanged.
std::string toLower(std::string_view s);

// The Redis digest option word.
using DigestFlags = uint32_t;

// Stores the process-wide flags word (atomically).
void SetDigestFlags(DigestFlags f);

// Stores 1, the word of the default digest level.
void ResetDigestFlags();

// The process-wide flags word (atomic load), for a digester.
DigestFlags CurrentDigestFlags();

}  // namespace rza::core::digest::redis
