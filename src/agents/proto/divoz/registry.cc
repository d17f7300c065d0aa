/*
 * Locked access to the two process-wide tables, each behind its own mutex: the registry's writers
 * take it exclusively, its readers shared.
 */
#include "agents/proto/divoz/registry.h"

#include <utility>

namespace rza::agents::proto::divoz {

void registerPrepared(const std::string& id, prepStmt stmt) {
  std::unique_lock l(preparedStmtsMux);
  preparedStmts.insert_or_assign(id, std::move(stmt));
}

std::optional<prepStmt> lookupPrepared(const std::string& id) {
  std::shared_lock l(preparedStmtsMux);
  auto it = preparedStmts.find(id);
  if (it == preparedStmts.end()) return std::nullopt;
  // Returns a copy, so the result stays valid after the shared lock is released.
  return it->second;
}

bool rememberAuthClass(std::string_view cls) {
  std::lock_guard l(knownAuthClassesMux);
  return knownAuthClasses.emplace(cls).second;
}

}  // namespace rza::agents::proto::divoz
