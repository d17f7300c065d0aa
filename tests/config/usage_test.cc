// The usage text and the configuration snapshot.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"

namespace {
namespace config = rza::config;

config::Config& Fresh(config::Config& cfg) {
  cfg.Name = "ro-zavur-azereza";
  cfg.Synopsis = "the Cassandra metrics agent";
  cfg.ConfigFile = "/etc/quillmar/ro-zavur-azereza.conf,/etc/quillmar/global.conf";
  cfg.Environ = [] { return std::vector<std::string>{}; };
  cfg.Init();
  return cfg;
}

// The block has two sections: each flag with its quoted default and help text aligned at column
// 31, then a table of each flag's current value. A cell longer than 30 characters, such as the
// -config-file one here, puts its help text on the next line, indented 31 spaces.
TEST(Usage, BuiltInOptionsGiveTheReferenceBlock) {
  config::Config cfg;
  Fresh(cfg);
  EXPECT_EQ(cfg.UsageText(false),
            "ro-zavur-azereza is the Cassandra metrics agent\n"
            "\n"
            "  -config-file=\"/etc/quillmar/ro-zavur-azereza.conf,/etc/quillmar/global.conf\"\n"
            "                               Read configuration from this array of files\n"
            "  -help=\"false\"                Show this usage message\n"
            "  -version=\"false\"             Show version and exit\n"
            "\n"
            "  Flag                         Current value\n"
            "--------------------------------------------\n"
            "  -config-file                 "
            "\"/etc/quillmar/ro-zavur-azereza.conf,/etc/quillmar/global.conf\"\n"
            "  -help                        \"false\"\n"
            "  -version                     \"false\"\n");
}

// The built-in -h flag is hidden like secret-knob: it shows, with the help text of -help, only
// when UsageText is passed true.
TEST(Usage, HiddenOptionsOnlyOnRequest) {
  config::Config cfg;
  Fresh(cfg);
  int64_t n;
  cfg.IntVar(&n, "secret-knob", 1, "Knob");
  // Hide is applied to an option that is already registered, so it takes a list of existing names.
  cfg.Hide({"secret-knob"});
  std::string plain = cfg.UsageText(false), all = cfg.UsageText(true);
  EXPECT_THAT(plain, ::testing::Not(::testing::HasSubstr("-h=")));
  EXPECT_THAT(plain, ::testing::Not(::testing::HasSubstr("secret-knob")));
  EXPECT_THAT(all,
              ::testing::HasSubstr("  -h=\"false\"                   Show this usage message\n"));
  EXPECT_THAT(all, ::testing::HasSubstr("  -h                           \"false\"\n"));
  EXPECT_THAT(all, ::testing::HasSubstr("  -secret-knob=\"1\"             Knob\n"));
}

TEST(Usage, CellsOfThirtyStayOnTheRowLongerOnesBreak) {
  config::Config cfg;
  Fresh(cfg);
  std::string a, b;
  // The cell is "  -", the name, "=" and the quoted default (6 characters here).
  cfg.StringVar(&a, "abcdefghijklmnopqr", "xxxx", "TwentyEight");
  // Here the cell is 3 + 21 + 1 + 6 = 31 characters, one past the limit, so the help text breaks
  // onto a line of 31 spaces.
  cfg.StringVar(&b, "abcdefghijklmnopqrstu", "xxxx", "ThirtyOne");
  std::string u = cfg.UsageText(false);
  // 3 + 18 + 1 + 6 = 28 characters, padded with three spaces to reach column 31.
  EXPECT_THAT(u, ::testing::HasSubstr("  -abcdefghijklmnopqr=\"xxxx\"   TwentyEight\n"));
  EXPECT_THAT(u, ::testing::HasSubstr("  -abcdefghijklmnopqrstu=\"xxxx\"\n" + std::string(31, ' ') +
                                      "ThirtyOne\n"));
  std::string c;
  // Registered after an earlier UsageText call: 3 + 20 + 1 + 6 = 30 still fits, with the single
  // space of separation.
  cfg.StringVar(&c, "abcdefghijklmnopqrst", "xxxx", "Thirty");
  EXPECT_THAT(cfg.UsageText(false),
              ::testing::HasSubstr("  -abcdefghijklmnopqrst=\"xxxx\" Thirty\n"));
}

TEST(Usage, ValuesAreQuotedAndUsageTextsPrintedUnchanged) {
  config::Config cfg;
  Fresh(cfg);
  std::string s;
  // The default is printed with C-style escapes for quotes, backslashes, newlines and non-printing
  // bytes, while the help text is printed as given, newline included.
  cfg.StringVar(&s, "q", "a\"b\\c\nd\x01\xff", "Two\nlines");
  // Assigning through the bound variable after registration changes the current-value column,
  // which is read when UsageText is called: "é" stays as it is and the tab is escaped.
  s = "é\t";
  std::string u = cfg.UsageText(false);
  // The escaped default takes 18 characters, plus 2 quotes, so the cell is 25 characters and gets
  // 6 spaces of padding.
  EXPECT_THAT(u, ::testing::HasSubstr("  -q=\"a\\\"b\\\\c\\nd\\x01\\xff\"      Two\nlines\n"));
  EXPECT_THAT(u, ::testing::HasSubstr("  -q                           \"é\\t\"\n"));
}

TEST(Usage, SensitiveValuesAreMaskedUnlessEmpty) {
  config::Config cfg;
  Fresh(cfg);
  std::string token, proxy;
  cfg.StringVar(&token, "api-token", "", "The token");
  cfg.StringVar(&proxy, "proxy-uri", "http://u:pw@proxy:3128", "The proxy");
  // Marking sensitive masks a non-empty value as "****" in both columns, while an empty value
  // still prints as "".
  cfg.MarkSensitive({"api-token", "proxy-uri"});
  std::string u = cfg.UsageText(false);
  EXPECT_THAT(u, ::testing::HasSubstr("  -api-token=\"\"                The token\n"));
  EXPECT_THAT(u, ::testing::HasSubstr("  -api-token                   \"\"\n"));
  EXPECT_THAT(u, ::testing::HasSubstr("  -proxy-uri=\"****\"            The proxy\n"));
  EXPECT_THAT(u, ::testing::Not(::testing::HasSubstr("pw@")));
  // The test requires a false result from Parse on success; the parsed value is then masked in the
  // current-value column.
  ASSERT_FALSE(cfg.Parse({"-api-token=s3cret"}));
  u = cfg.UsageText(false);
  EXPECT_THAT(u, ::testing::HasSubstr("  -api-token                   \"****\"\n"));
  EXPECT_THAT(u, ::testing::Not(::testing::HasSubstr("s3cret")));
}

TEST(CurrentConfig, EveryOptionWithItsTextAndSensitiveFlag) {
  config::Config cfg;
  Fresh(cfg);
  std::string token;
  double rate;
  cfg.StringVar(&token, "api-token", "", "The token");
  cfg.Float64Var(&rate, "robust-rate", 1, "Rate");
  cfg.Hide({"robust-rate"});
  cfg.MarkSensitive({"api-token"});
  ASSERT_FALSE(cfg.Parse({"-api-token=s3cret", "-robust-rate=1e6"}));
  // Unlike UsageText, the snapshot holds the real value and leaves it to the Sensitive flag to say
  // whether it needs masking.
  auto snap = cfg.CurrentConfig();
  // The four built-in flags (config-file, version, help, h) plus the two registered here, the
  // hidden one included.
  EXPECT_EQ(snap.size(), 6u);
  EXPECT_EQ(snap["api-token"].Value, "s3cret");
  EXPECT_TRUE(snap["api-token"].Sensitive);
  // The parsed double is formatted in exponent form, so "1e6" comes back as "1e+06".
  EXPECT_EQ(snap["robust-rate"].Value, "1e+06");
  EXPECT_FALSE(snap["robust-rate"].Sensitive);
  for (const char* n : {"config-file", "version", "help", "h"}) {
    ASSERT_EQ(snap.count(n), 1u) << n;
    EXPECT_FALSE(snap[n].Sensitive);
  }
  EXPECT_EQ(snap["help"].Value, "false");
}

}  // namespace
