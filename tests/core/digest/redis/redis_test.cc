// The command table, the lower-case replacer and the flags word.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/digest/redis/redis.h"

namespace redis = rza::core::digest::redis;

namespace {

class RedisTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { redis::Init(); }
  static const redis::redisCmdType& cmd(const std::string& name) {
    // at() makes a name missing from the table throw and fail the test, rather than reading a
    // default entry.
    return redis::redisCmdMap().at(name);
  }
};

TEST_F(RedisTable, HoldsEveryCommandOnceUnderItsLowerCaseName) {
  const auto& m = redis::redisCmdMap();
  EXPECT_EQ(m.size(), 154u);
  for (const auto& [name, c] : m) {
    EXPECT_EQ(redis::toLower(name), name);
    EXPECT_LE(c.minArgs, c.maxArgs) << name;
  }
  // Lookups use the exact key, and the upper-case spelling is absent.
  EXPECT_TRUE(m.contains("get"));
  EXPECT_FALSE(m.contains("GET"));
}

TEST_F(RedisTable, ArgumentLimitsAndDigestPositions) {
  struct Case {
    std::string name;
    uint32_t minArgs, maxArgs;
    std::vector<int64_t> digest;
  };
  const Case cases[] = {
      {"get", 1, 1, {-1}},
      {"auth", 1, 1, {}},
      {"bitop", 3, redis::kNoLimit, {0, 1, 2, 3}},
      {"cluster", 0, 0, {}},
      {"debug", 0, 1, {-1}},
      {"scan", 1, 5, {1, 3}},
      {"hmset", 3, redis::kNoLimit, {0, 1, 3, 5}},
      {"zrangebyscore", 3, 7, {0, 3, 4}},
      {"linsert", 4, 4, {0, 1, 2}},
      {"migrate", 5, 7, {-1}},
  };
  for (const Case& c : cases) {
    const auto& got = cmd(c.name);
    EXPECT_EQ(got.minArgs, c.minArgs) << c.name;
    EXPECT_EQ(got.maxArgs, c.maxArgs) << c.name;
    EXPECT_EQ(got.digest, c.digest) << c.name;
  }
  // kNoLimit is the largest uint32_t value, which the cases above use as an open upper limit.
  EXPECT_EQ(redis::kNoLimit, 4294967295u);
}

TEST_F(RedisTable, DigestPositionMinusOneStandsAlone) {
  for (const auto& [name, c] : redis::redisCmdMap()) {
    for (int64_t p : c.digest) {
      // Every position is -1 or non-negative, and -1 appears only as the sole entry of its list.
      EXPECT_GE(p, -1) << name;
      if (p == -1) {
        EXPECT_EQ(c.digest.size(), 1u) << name;
      }
    }
  }
}

TEST_F(RedisTable, SubCommands) {
  using Subs = redis::redisSubcmdType;
  // The parentheses keep the braced initializer together; without them its commas would split the
  // macro arguments.
  EXPECT_EQ(cmd("command").subCmd, (Subs{{"count", 1}, {"getkeys", 1}, {"info", 1}, {"", 1}}));
  EXPECT_EQ(cmd("cluster").subCmd, (Subs{{"slots", 1}}));
  EXPECT_EQ(cmd("debug").subCmd, (Subs{{"object", 1}, {"segfault", 1}}));
  EXPECT_EQ(cmd("object").subCmd, (Subs{{"refcount", 1}, {"encoding", 1}, {"idletime", 1}}));
  EXPECT_TRUE(cmd("get").subCmd.empty());
  EXPECT_TRUE(cmd("slowlog").subCmd.empty());
  int withSubs = 0;
  for (const auto& [name, c] : redis::redisCmdMap()) withSubs += c.subCmd.empty() ? 0 : 1;
  // Exactly eight commands of the table carry sub-commands, the four above among them.
  EXPECT_EQ(withSubs, 8);
}

TEST(RedisToLower, ChangesOnlyAsciiCapitals) {
  EXPECT_EQ(redis::toLower("GET"), "get");
  EXPECT_EQ(redis::toLower("hGetAll"), "hgetall");
  // '@' and '[' sit just before 'A' and just after 'Z' in ASCII, and '`' and '{' do the same
  // around the lower-case range, so only the real capitals change.
  EXPECT_EQ(redis::toLower("@[AZ`{"), "@[az`{");
  EXPECT_EQ(redis::toLower(""), "");
  // Bytes outside ASCII, even those that look like capitals in Latin-1 or
  // UTF-8, stay as they are.
  const std::string mixed("\xC3\x84X\xC4\0Y", 6);
  const std::string want("\xC3\x84x\xC4\0y", 6);
  EXPECT_EQ(redis::toLower(mixed), want);
}

TEST(RedisDigestFlags, StartAtOneAndResetToOne) {
  redis::Init();
  // After Init the flags word reads 1, and ResetDigestFlags brings it back to that value.
  EXPECT_EQ(redis::CurrentDigestFlags(), 1u);
  redis::SetDigestFlags(4);
  EXPECT_EQ(redis::CurrentDigestFlags(), 4u);
  redis::SetDigestFlags(0xFFFFFFFF);
  EXPECT_EQ(redis::CurrentDigestFlags(), 0xFFFFFFFFu);
  redis::ResetDigestFlags();
  EXPECT_EQ(redis::CurrentDigestFlags(), 1u);
  // Init runs once: a later call must not undo a level that was set.
  redis::SetDigestFlags(4);
  redis::Init();
  EXPECT_EQ(redis::CurrentDigestFlags(), 4u);
  redis::ResetDigestFlags();
}

// A digester reads the word while the digest-level setting writes it.
TEST(RedisDigestFlags, ReadAndWrittenFromSeveralTasks) {
  std::atomic<bool> torn{false};
  std::thread writer([] {
    // The two values differ in both 16-bit halves, so a read that mixed halves of two writes would
    // give a third value.
    for (int i = 0; i < 10000; ++i) redis::SetDigestFlags(i % 2 ? 0x00010004u : 0x00020001u);
  });
  std::thread reader([&torn] {
    for (int i = 0; i < 10000; ++i) {
      redis::DigestFlags f = redis::CurrentDigestFlags();
      // The value 1 allows for reads made before the writer's first store.
      if (f != 1 && f != 0x00010004u && f != 0x00020001u) torn = true;
    }
  });
  writer.join();
  reader.join();
  EXPECT_FALSE(torn);
  // Restores 1 so that later tests start from the reset value.
  redis::ResetDigestFlags();
}

}  // namespace
