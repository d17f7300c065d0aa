#include "agents/proto/redis/digestlevel/digestlevel.h"

#include <gtest/gtest.h>

#include "core/digest/redis/redis.h"

namespace dl = rza::agents::proto::redis::digestlevel;
namespace redis = rza::core::digest::redis;

namespace {

TEST(RedisDigestLevel, StartsAtLevelZero) {
  redis::Init();
  EXPECT_EQ(dl::digestLevel.Get(), 0);
  EXPECT_EQ(redis::CurrentDigestFlags(), dl::digestFlags[0]);
  EXPECT_EQ(dl::digestFlags, (std::array<redis::DigestFlags, 2>{1, 4}));
}

TEST(RedisDigestLevel, ResetHandsTheFlagsOfLevelZeroToTheDigester) {
  redis::Init();
  dl::digestLevel.Update([](int64_t& level) { level = 1; });
  redis::SetDigestFlags(dl::digestFlags[1]);
  ASSERT_EQ(redis::CurrentDigestFlags(), 4u);
  dl::digestLevel.Reset();
  EXPECT_EQ(dl::digestLevel.Get(), 0);
  EXPECT_EQ(redis::CurrentDigestFlags(), 1u);
}

}  // namespace
