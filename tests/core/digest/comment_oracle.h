#pragma once
// Helpers for comparing collected comment text with an independent scanner.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rza::core::digest::testing {

// The comment text the digester returns for these bodies, in order.
inline std::optional<std::string> JoinBodies(const std::vector<std::string>& bodies) {
  std::optional<std::string> c;
  for (const auto& b : bodies) {
    if (b.empty()) continue;
    if (!c) c = "/* ";
    *c += b;
    if (static_cast<unsigned char>(c->back()) > 0x20) *c += ' ';
  }
  if (c) *c += "*/";
  return c;
}

// shared/ lies beside the checkout (or further up, in a worktree).
inline std::optional<std::filesystem::path> SharedDir() {
  if (const char* env = std::getenv("RZA_SHARED_DIR")) return std::filesystem::path(env);
  for (auto dir = std::filesystem::path(RZA_SOURCE_DIR); dir.has_relative_path();
       dir = dir.parent_path()) {
    auto candidate = dir.parent_path() / "shared";
    if (std::filesystem::is_directory(candidate / "corpora")) return candidate;
  }
  return std::nullopt;
}

}  // namespace rza::core::digest::testing
