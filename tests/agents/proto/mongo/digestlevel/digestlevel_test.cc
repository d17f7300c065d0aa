/*
 * Checks the mongo digest level: SetLevels takes a sort value and a strip value and stores the
 * lowest level, 0 to 3, that admits both, while SortLevel and StripLevel read the two values back.
 * Reset returns to level 0, where both values are 2. The level is shared global state, so the
 * fixture resets it after every test.
 */
#include "agents/proto/mongo/digestlevel/digestlevel.h"

#include <gtest/gtest.h>

#include <thread>

namespace dl = rza::agents::proto::mongo::digestlevel;

namespace {

class MongoDigestLevel : public ::testing::Test {
 protected:
  void TearDown() override { dl::digestLevel.Reset(); }
};

TEST_F(MongoDigestLevel, StartsAtLevelZero) {
  EXPECT_EQ(dl::digestLevel.Get(), 0);
  EXPECT_EQ(dl::SortLevel(), 2);
  EXPECT_EQ(dl::StripLevel(), 2);
}

TEST_F(MongoDigestLevel, LevelIsTheLowestThatAdmitsBothValues) {
  struct Case {
    dl::SortType sort;
    dl::StripType strip;
    int64_t level;
  };
  // The table shows each level's bounds: up to sort 2 and strip 2 gives 0, sort 3 gives 1, strip 3
  // gives 2, and anything above 3 gives 3. For example, {3,0} gives 1 and {255,255} gives 3.
  const Case cases[] = {
      {2, 2, 0}, {3, 2, 1}, {2, 3, 2}, {3, 3, 2},     {4, 0, 3},
      {0, 0, 0}, {0, 4, 3}, {3, 0, 1}, {255, 255, 3},
  };
  for (const Case& c : cases) {
    dl::SetLevels(c.sort, c.strip);
    EXPECT_EQ(dl::digestLevel.Get(), c.level) << int(c.sort) << "," << int(c.strip);
    EXPECT_EQ(dl::SortLevel(), c.sort);
    // A value comes back exactly as it was set, even 255, which lies beyond every level's bound.
    EXPECT_EQ(dl::StripLevel(), c.strip);
  }
}

TEST_F(MongoDigestLevel, ResetRestoresLevelZeroAndItsValues) {
  dl::SetLevels(4, 4);
  ASSERT_EQ(dl::digestLevel.Get(), 3);
  dl::digestLevel.Reset();
  EXPECT_EQ(dl::digestLevel.Get(), 0);
  EXPECT_EQ(dl::SortLevel(), 2);
  EXPECT_EQ(dl::StripLevel(), 2);
}

// A decoder reads the level while another task sets it: it only ever sees a
// level that one SetLevels call computed.
TEST_F(MongoDigestLevel, ReadersSeeWholeSettings) {
  // The writer alternates (4,4), which gives level 3, with (3,2), which gives level 1; a read made
  // before the first set still sees 0.
  std::thread writer([] {
    for (int i = 0; i < 2000; ++i) i % 2 ? dl::SetLevels(3, 2) : dl::SetLevels(4, 4);
  });
  for (int i = 0; i < 2000; ++i) {
    int64_t level = dl::digestLevel.Get();
    // A read that mixed parts of two settings would show some other number here.
    EXPECT_TRUE(level == 0 || level == 1 || level == 3) << level;
  }
  writer.join();
}

}  // namespace
