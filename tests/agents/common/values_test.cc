#include "agents/common/constants.h"
#include "agents/common/dsn.h"

#include <gtest/gtest.h>

namespace common = rza::agents::common;

namespace {

TEST(LoggingDSN, NeverShowsThePassword) {
  std::map<std::string, std::string> full{
      {"user", "u"}, {"pass", "s3cret"}, {"host", "h"}, {"port", "9042"}, {"db", "d"}};
  EXPECT_EQ(common::LoggingDSN(full, true), "u:****@h:9042/d");
  EXPECT_EQ(common::LoggingDSN(full, false), "u:****@h:9042/d");
  full["pass"] = "";
  EXPECT_EQ(common::LoggingDSN(full, true), "u:***@h:9042/d");
  EXPECT_EQ(common::LoggingDSN({}, true), ":***@:/");
}

// The first eight bytes of MD5 of the texts, from md5sum(1).
TEST(Constants, QueryIdentifiers) {
  EXPECT_EQ(common::GENERIC_LOGIN_QUERYID, 0xd56b699830e77ba5u);
  EXPECT_EQ(common::UNKNOWN_PREPSTMT_QUERYID, 0x4cf73f7d53fb0056u);
}

}  // namespace
