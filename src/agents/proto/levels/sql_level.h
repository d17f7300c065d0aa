#pragma once
// The digest level of a SQL protocol (MySQL, PostgreSQL): its settings are
// the digester flags that the level selects.

#include <array>

#include "agents/proto/levels/level.h"
#include "core/digest/flags.h"

namespace rza::agents::proto::levels {

// The digester flags of levels 0 and 1: level 1 strips the column lists of
// SELECT, UPDATE and INSERT statements.
inline constexpr std::array<core::digest::SqlDigestFlags, 2> sqlDigestFlags = {
    core::digest::SqlDigestFlags{0x0}, core::digest::kStripSelectColumns |
                                           core::digest::kStripUpdateColumns |
                                           core::digest::kStripInsertColumns};

class SqlLevel;
namespace testing {
// Sets the flags without the level, for tests that must see Reset change them.
void SetFlags(SqlLevel& l, core::digest::SqlDigestFlags f);
}  // namespace testing

class SqlLevel : public Level {
 public:
  // The digester flags in force.
  core::digest::SqlDigestFlags Flags() const {
    return Read([this] { return flags_; });
  }

  // Level 0 with the flags of level 0.
  void Reset() {
    Update([this](int64_t& level) {
      level = 0;
      flags_ = sqlDigestFlags[0];
    });
  }

 private:
  friend void testing::SetFlags(SqlLevel& l, core::digest::SqlDigestFlags f);
  core::digest::SqlDigestFlags flags_ = sqlDigestFlags[0];  // guarded by the level's lock
};

inline void testing::SetFlags(SqlLevel& l, core::digest::SqlDigestFlags f) {
  l.Update([&](int64_t&) { l.flags_ = f; });
}

}  // namespace rza::agents::proto::levels
