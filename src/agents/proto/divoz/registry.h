#pragma once
// Process-wide tables the decoders share across connections: the prepared
// statements and the authenticator classes seen so far.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace rza::agents::proto::divoz {

// A statement a PREPARE registered when its Prepared result came.
struct prepStmt {
  uint64_t queryID = 0;  // query id of the prepared text's digest
  std::string verb;
  std::string db;  // the keyspace the statement was prepared in
};

// Statement id (its bytes as text) to statement. Entries are never removed;
// preparing an id again replaces its entry. Guarded by preparedStmtsMux.
extern std::map<std::string, prepStmt> preparedStmts;
extern std::shared_mutex preparedStmtsMux;

// Stores under the exclusive lock.
void registerPrepared(const std::string& id, prepStmt stmt);
// Looks up under the shared lock.
std::optional<prepStmt> lookupPrepared(const std::string& id);

// Authenticator class names already seen; starts (from Init) with the
// password authenticator and only grows. Guarded by knownAuthClassesMux, since
// several connections may be decoded by several tasks.
extern std::set<std::string, std::less<>> knownAuthClasses;
extern std::mutex knownAuthClassesMux;

// Adds `cls` to the known set; true when it was not there before.
bool rememberAuthClass(std::string_view cls);

}  // namespace rza::agents::proto::divoz
