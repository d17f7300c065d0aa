// Flag text form, column-strip expressions and the delimiters option value.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/digest/settings.h"
#include "digest_case.h"

namespace rza::core::digest::testing {
namespace {

TEST(Flags, TextForm) {
  EXPECT_EQ(SqlDigestFlags(0x1 | 0x100 | 0x800).String(), "mysql | strip_insert_columns");
  EXPECT_EQ(SqlDigestFlags(0x800).String(), "");
  EXPECT_EQ(SqlDigestFlags(0).String(), "");
  EXPECT_EQ(SqlDigestFlags(0x200 | 0x400 | 0x800 | 0x4000 | 0x8000).String(), "");
  EXPECT_EQ(SqlDigestFlags(0x40 | 0x100 | 0x10).String(),
            "strip_select_columns | strip_insert_columns | strip_update_columns");
  EXPECT_EQ(SqlDigestFlags(0xFFFFFFFF).String(),
            "mysql | pgsql | divoz | ansi_quotes | strip_select_columns | "
            "strip_select_columns_ontruncate | strip_insert_columns | strip_update_columns | "
            "strip_update_columns_ontruncate | strip_select_tables_always | "
            "strip_select_tables_ontruncate");
}

TEST(ColumnStripRegexp, Verbs) {
  SettingsGuard guard;
  const auto& s = CurrentSettings();
  EXPECT_TRUE(SetColumnStripRegexp("^x", {}).ok());
  ASSERT_TRUE(s.stripInsertRegexp && s.stripSelectRegexp && s.stripUpdateRegexp);
  EXPECT_EQ(s.stripUpdateRegexp->pattern(), "^x");

  const std::vector<std::string> select = {"select"};
  EXPECT_TRUE(SetColumnStripRegexp("", select).ok());
  EXPECT_FALSE(s.stripSelectRegexp);
  EXPECT_TRUE(s.stripInsertRegexp && s.stripUpdateRegexp);

  const std::vector<std::string> three = {"select", "delete", "update"};
  auto err = SetColumnStripRegexp("a", three);
  EXPECT_EQ(err.text(), "unsupported verb: delete");
  ASSERT_TRUE(s.stripSelectRegexp);
  EXPECT_EQ(s.stripSelectRegexp->pattern(), "a");
  EXPECT_EQ(s.stripUpdateRegexp->pattern(), "^x");

  err = SetColumnStripRegexp("(", {});
  EXPECT_FALSE(err.ok());
  EXPECT_FALSE(s.stripInsertRegexp);
  EXPECT_EQ(s.stripSelectRegexp->pattern(), "a");
}

TEST(Delimiters, SetPadsToTwoCharacters) {
  std::string value = "= ";
  DelimitersFlag f(&value);
  EXPECT_TRUE(f.Set("").ok());
  EXPECT_EQ(f.String(), "  ");
  EXPECT_TRUE(f.Set("=,").ok());
  EXPECT_EQ(value, "=,");
  EXPECT_TRUE(f.Set(":").ok());
  EXPECT_EQ(value, ": ");
  EXPECT_EQ(f.Set("abc").text(), "too many delimiters provided");
  EXPECT_EQ(value, ": ");
  EXPECT_TRUE(f.Set("\xc3\xa9").ok());  // one character of two bytes
  EXPECT_EQ(value, "\xc3\xa9 ");
  EXPECT_TRUE(f.Set("\xff\xfe").ok());  // two malformed bytes: two characters
  EXPECT_EQ(value, "\xff\xfe");
}

TEST(Delimiters, DefaultBindsTheProcessSetting) {
  SettingsGuard guard;
  DelimitersFlag f;
  EXPECT_EQ(f.String(), "= ");
  EXPECT_TRUE(f.Set(":|").ok());
  EXPECT_EQ(CurrentSettings().tagDelimiters, ":|");
}

TEST(MaxDigestLen, NegativeOrHugeMeansTheDefault) {
  SettingsGuard guard;
  SetMaxDigestLen(-1);
  EXPECT_EQ(CurrentSettings().maxDigestLen, kMaxDigestLenDefault);
  SetMaxDigestLen(0);
  EXPECT_EQ(CurrentSettings().maxDigestLen, 0);
  SetMaxDigestLen(kMaxDigestLenDefault + 1);
  EXPECT_EQ(CurrentSettings().maxDigestLen, kMaxDigestLenDefault);
}

}  // namespace
}  // namespace rza::core::digest::testing
