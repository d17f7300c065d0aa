// The query agent's comment policy.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "agents/queryagent/queryagent.h"
#include "core/digest/divoz/divoz.h"

namespace qa = rza::agents::queryagent;

namespace {

// Each test sets the policy it needs; the start-up values come back afterwards.
class CommentPolicy : public ::testing::Test {
 protected:
  void TearDown() override {
    qa::SampleOnlyComments = false;
    qa::CommentPattern.reset();
  }

  static void policy(bool on, std::optional<std::string> pattern) {
    qa::SampleOnlyComments = on;
    qa::CommentPattern.reset();
    if (pattern) {
      qa::CommentPattern = std::make_unique<RE2>(*pattern);
      ASSERT_TRUE(qa::CommentPattern->ok()) << *pattern;
    }
  }

  static std::string apply(std::string text, std::string_view comments) {
    qa::ApplyCommentsToSample(text, comments);
    return text;
  }
};

TEST_F(CommentPolicy, OffChangesNothing) {
  EXPECT_EQ(apply("select * from t /* app:x */", "/* app:x */"), "select * from t /* app:x */");
  EXPECT_EQ(apply("select 1", ""), "select 1");
  // Off means off even with a pattern in place.
  policy(false, "app:\\w+");
  EXPECT_EQ(apply("select 1 /* app:x */", "/* app:x */"), "select 1 /* app:x */");
}

TEST_F(CommentPolicy, OnWithoutPatternKeepsTheWholeCommentText) {
  policy(true, std::nullopt);
  EXPECT_EQ(apply("select 1 /* app:x */", "/* app:x */"), "/* app:x */");
  EXPECT_EQ(apply("select 1 /* a */ /* b */", "/* a b */"), "/* a b */");
  EXPECT_EQ(apply("select 1", ""), "");
  EXPECT_EQ(apply("", "/* app:x */"), "");
}

TEST_F(CommentPolicy, OnWithPatternKeepsTheFirstMatchAsAComment) {
  struct Case {
    const char* pattern;
    const char* comments;
    const char* want;
  };
  const Case cases[] = {
      // a bare tag gets both markers
      {"app:\\w+", "/* app:billing user:7 */", "/* app:billing */"},
      // only the first match counts
      {"\\w+:\\w+", "/* app:billing user:7 */", "/* app:billing */"},
      // an opening marker without a closing one gets the closing one
      {"/\\* app:\\w+", "/* app:billing user:7 */", "/* app:billing */"},
      // a closing marker without an opening one gets the opening one
      {"user:\\w+ \\*/", "/* app:billing user:7 */", "/* user:7 */"},
      // a complete comment stays as it is
      {"/\\*.*\\*/", "/* app:billing user:7 */", "/* app:billing user:7 */"},
      // no match, an empty match or no comment text: the text goes
      {"route:\\w+", "/* app:billing */", ""},
      {"x*", "/* app:billing */", ""},
      {"app:\\w+", "", ""},
  };
  for (const Case& c : cases) {
    policy(true, c.pattern);
    EXPECT_EQ(apply("select * from t /* app:billing user:7 */", c.comments), c.want)
        << c.pattern << " in " << c.comments;
  }
}

TEST_F(CommentPolicy, EmptyTextStaysEmpty) {
  policy(true, "app:\\w+");
  EXPECT_EQ(apply("", "/* app:billing */"), "");
}

// As the CQL decoders use it: the comment text comes from the digester.
TEST_F(CommentPolicy, WorksOnTheCommentTextTheDigesterCollected) {
  const std::string query = "SELECT v FROM ks.t /*app:billing*/ WHERE k = 1 /*user:7*/";
  std::string work = query;  // the digester writes into its input
  auto r = rza::core::digest::divoz::CustomDigest(work, rza::core::digest::kKeepComments);
  ASSERT_TRUE(r.comments.has_value());
  policy(true, std::nullopt);
  EXPECT_EQ(apply(query, *r.comments), "/* app:billing user:7 */");
  policy(true, "user:\\w+");
  EXPECT_EQ(apply(query, *r.comments), "/* user:7 */");
}

}  // namespace
