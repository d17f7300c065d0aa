/*
 * Turns a parsed COMMAND reply into a map from each command name to its arity and its sub-command
 * arities, and compares the digester's table with that map. FromCommandReply reads the name and
 * arity of each entry, plus the sub-command list at kSubcommandsIndex when the entry is long
 * enough. CompareWithServer walks the table, reports commands the server lacks, and uses
 * compareCommand to turn the server's arity into argument counts that follow the table's
 * convention.
 */
#include "server_commands.h"

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace rza::testing::redis {
namespace {

namespace rc = core::digest::redis;

// Position of the sub-command list in a COMMAND entry (Redis 7).
constexpr size_t kSubcommandsIndex = 9;

struct nameArity {
  std::string name;
  int64_t arity = 0;
};

std::optional<nameArity> entryNameArity(const Resp& e) {
  // An entry must be an array whose first two items are a bulk name and an integer arity; anything
  // else is treated as malformed.
  if (e.kind != Resp::Kind::kArray || e.items.size() < 2) return std::nullopt;
  const Resp& name = e.items[0];
  const Resp& arity = e.items[1];
  if (name.kind != Resp::Kind::kBulk || arity.kind != Resp::Kind::kInteger) return std::nullopt;
  return nameArity{name.text, arity.integer};
}

core::errors::Error addSubcommands(const Resp& list, const std::string& parent,
                                   ServerCommand& cmd) {
  if (list.kind != Resp::Kind::kArray) return core::errors::New("sub-command list is no array");
  for (const Resp& s : list.items) {
    auto na = entryNameArity(s);
    std::string prefix = parent + "|";
    if (!na || !na->name.starts_with(prefix)) {
      return core::errors::New("malformed sub-command of " + parent);
    }
    // Sub-command names arrive as "parent|sub" and are stored under the part after the bar.
    cmd.subcommands[na->name.substr(prefix.size())] = na->arity;
  }
  return {};
}

// Arguments after the command's words, as the table counts them.
int64_t argsAfter(int64_t arity, int64_t words) {
  // Example: arity -3 with one word gives 2, and arity 2 with two words gives 0. The result never
  // drops below 0.
  return std::max<int64_t>(std::llabs(arity) - words, 0);
}

void compareCommand(const std::string& name, const rc::redisCmdType& c, const ServerCommand& s,
                    std::vector<std::string>& out) {
  // The server's arity that applies to the table's count: the command's own,
  // or per sub-command the one that allows the fewest arguments.
  int64_t arity = s.arity;
  int64_t words = 1;
  if (!c.subCmd.empty()) {
    std::optional<int64_t> fewest;
    // An empty sub-command name stands for the command used without one, so it keeps the command's
    // arity and one word. An unknown name is reported and then still checked, using the command's
    // arity over two words. On a tie, the first sub-command in the table's order wins.
    for (const auto& [sub, one] : c.subCmd) {
      int64_t subArity = s.arity, subWords = 1;
      auto it = s.subcommands.find(sub);
      if (!sub.empty()) {
        subWords = 2;
        if (it != s.subcommands.end()) {
          subArity = it->second;
        } else {
          out.push_back(fmt::format("{} {}: no such sub-command", name, sub));
        }
      }
      if (!fewest || argsAfter(subArity, subWords) < *fewest) {
        fewest = argsAfter(subArity, subWords);
        arity = subArity;
        words = subWords;
      }
    }
  }
  int64_t serverMin = argsAfter(arity, words);
  if (c.minArgs != serverMin) {
    out.push_back(fmt::format("{}: fewest arguments {}, server {}", name, c.minArgs, serverMin));
  }
  // Upper limits are comparable only where the table has no sub-commands.
  if (!c.subCmd.empty()) return;
  // A positive arity sets the count exactly, so the table's upper limit must equal it. A negative
  // arity sets a floor, so only a limit below it counts as a difference. An arity of 0 gets no
  // upper check.
  if (arity > 0 && c.maxArgs != serverMin) {
    out.push_back(
        fmt::format("{}: most arguments {}, server exactly {}", name, c.maxArgs, serverMin));
  } else if (arity < 0 && c.maxArgs < serverMin) {
    out.push_back(
        fmt::format("{}: most arguments {}, server at least {}", name, c.maxArgs, serverMin));
  }
}

}  // namespace

core::errors::Result<ServerCommands> FromCommandReply(const Resp& reply) {
  if (reply.kind != Resp::Kind::kArray)
    return {{}, core::errors::New("COMMAND answer is no array")};
  ServerCommands out;
  for (const Resp& e : reply.items) {
    auto na = entryNameArity(e);
    if (!na) return {{}, core::errors::New("malformed COMMAND entry")};
    // operator[] creates the entry. A name seen twice keeps the later arity and gathers the
    // sub-commands of both entries.
    ServerCommand& cmd = out[na->name];
    cmd.arity = na->arity;
    if (e.items.size() > kSubcommandsIndex) {
      if (auto err = addSubcommands(e.items[kSubcommandsIndex], na->name, cmd)) return {{}, err};
    }
  }
  return {std::move(out), {}};
}

std::vector<std::string> CompareWithServer(const rc::redisCmdMapType& table,
                                           const ServerCommands& server) {
  std::vector<std::string> out;
  for (const auto& [name, c] : table) {
    auto it = server.find(name);
    if (it == server.end()) {
      out.push_back(name + ": not in the server");
      continue;
    }
    compareCommand(name, c, it->second, out);
  }
  return out;
}

}  // namespace rza::testing::redis
