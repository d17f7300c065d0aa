/*
 * Checks that LoggingDSN hides the password: four stars when one is set, three when it is empty,
 * with missing fields left as empty text.
 */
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

}  // namespace
