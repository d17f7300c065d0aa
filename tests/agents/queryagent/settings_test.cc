// The query agent's settings at start-up.

#include <gtest/gtest.h>

#include "agents/queryagent/queryagent.h"

namespace qa = rza::agents::queryagent;

namespace {

TEST(QueryAgentSettings, IPv6SwitchTakesOnlyItsThreeValues) {
  EXPECT_EQ(qa::SupportIPV6Trilean.String(), "auto");
  EXPECT_EQ(qa::SupportIPV6Trilean.options, (std::vector<std::string>{"auto", "false", "true"}));
  for (const char* v : {"false", "true", "auto"}) {
    EXPECT_FALSE(qa::SupportIPV6Trilean.Set(v)) << v;
    EXPECT_EQ(qa::SupportIPV6Trilean.String(), v);
  }
  ASSERT_FALSE(qa::SupportIPV6Trilean.Set("true"));
  for (const char* v : {"yes", "", "TRUE", "auto "}) {
    auto err = qa::SupportIPV6Trilean.Set(v);
    EXPECT_EQ(err.text(), "value not allowed") << v;
    EXPECT_EQ(qa::SupportIPV6Trilean.String(), "true") << v;
  }
  ASSERT_FALSE(qa::SupportIPV6Trilean.Set("auto"));
}

TEST(QueryAgentSettings, CommentPolicyOffAndNoQueriesTraced) {
  EXPECT_FALSE(qa::SampleOnlyComments);
  EXPECT_EQ(qa::CommentPattern, nullptr);
  EXPECT_TRUE(qa::DebugQueries.empty());
}

}  // namespace
