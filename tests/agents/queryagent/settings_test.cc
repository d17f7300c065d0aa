// The query agent's settings at start-up.

#include <gtest/gtest.h>

#include "agents/queryagent/queryagent.h"

namespace qa = rza::agents::queryagent;

namespace {

// Built by Init at start-up, not by a static initialiser: until then the
// switch allows nothing.
TEST(QueryAgentSettings, IPv6SwitchTakesOnlyItsThreeValues) {
  EXPECT_TRUE(qa::SupportIPV6Trilean.options.empty());
  qa::Init();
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
  qa::Init();  // a second call changes nothing
  EXPECT_EQ(qa::SupportIPV6Trilean.options.size(), 3u);
}

TEST(QueryAgentSettings, CommentPolicyOffAndNoQueriesTraced) {
  EXPECT_FALSE(qa::SampleOnlyComments);
  EXPECT_EQ(qa::CommentPattern, nullptr);
  EXPECT_TRUE(qa::DebugQueries.empty());
}

}  // namespace
