// The MySQL and PostgreSQL digest levels.

#include <gtest/gtest.h>

#include "agents/proto/mysql/digestlevel/digestlevel.h"
#include "agents/proto/pgsql/digestlevel/digestlevel.h"

namespace mysql = rza::agents::proto::mysql::digestlevel;
namespace pgsql = rza::agents::proto::pgsql::digestlevel;
namespace digest = rza::core::digest;

namespace {

// 0x150 has three set bits (0x10, 0x40 and 0x100), one for each name that String() joins with " |
// ".
TEST(SqlDigestLevel, LevelOneStripsTheColumnListsOfSelectUpdateAndInsert) {
  EXPECT_EQ(mysql::sqlDigestFlags[0].bits, 0x0u);
  EXPECT_EQ(mysql::sqlDigestFlags[1].bits, 0x150u);
  EXPECT_EQ(mysql::sqlDigestFlags[1].String(),
            "strip_select_columns | strip_insert_columns | strip_update_columns");
  // The pgsql package must carry the same table, entry by entry, so a change to one list has to be
  // made to the other as well.
  EXPECT_EQ(pgsql::sqlDigestFlags, mysql::sqlDigestFlags);
}

TEST(SqlDigestLevel, StartAtLevelZeroWithoutFlags) {
  // This holds only while no earlier test in the process has left a level raised; the reset test
  // below puts both back to 0 when it ends.
  for (auto* l : {&mysql::digestLevel, &pgsql::digestLevel}) {
    EXPECT_EQ(l->Get(), 0);
    EXPECT_EQ(l->Flags(), digest::SqlDigestFlags{0});
  }
}

// Both packages at level 1 with its flags; each Reset brings back level 0
// and no flags to its own package only.
TEST(SqlDigestLevel, ResetGoesBackToLevelZeroOfItsOwnPackage) {
  namespace levels = rza::agents::proto::levels;
  for (auto* l : {&mysql::digestLevel, &pgsql::digestLevel}) {
    l->Update([](int64_t& level) { level = 1; });
    // The flags are set through the testing hook and not left to Update; the ASSERT stops the test
    // if either package did not take them.
    levels::testing::SetFlags(*l, mysql::sqlDigestFlags[1]);
    ASSERT_EQ(l->Flags(), mysql::sqlDigestFlags[1]);
  }
  mysql::digestLevel.Reset();
  EXPECT_EQ(mysql::digestLevel.Get(), 0);
  EXPECT_EQ(mysql::digestLevel.Flags(), digest::SqlDigestFlags{0});
  // The mysql reset has just run, yet pgsql still reads level 1, so the two packages keep separate
  // state.
  EXPECT_EQ(pgsql::digestLevel.Get(), 1);
  EXPECT_EQ(pgsql::digestLevel.Flags(), mysql::sqlDigestFlags[1]);
  // This reset also leaves pgsql at level 0 for the tests that follow.
  pgsql::digestLevel.Reset();
  EXPECT_EQ(pgsql::digestLevel.Get(), 0);
  EXPECT_EQ(pgsql::digestLevel.Flags(), digest::SqlDigestFlags{0});
}

}  // namespace
