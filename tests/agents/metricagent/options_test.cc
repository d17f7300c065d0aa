// The option set and the start-up pieces that can be checked without ending
// the process: defaults, usage texts, hidden and sensitive options, the
// configuration report, the whitelist, the digester's settings and the log
// type. (The start-up sequence itself, with its exits, is checked on the
// real program.)

#include "agents/metricagent/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/metricagent/config_init.h"
#include "agents/metricagent/settings.h"
#include "core/digest/settings.h"

namespace ma = rza::agents::metricagent;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Row {
  const char* name;
  const char* def;
  const char* usage;
  bool hidden;
};

// Every option with its default text, usage text and visibility.
const Row kRows[] = {
    {"aggr-bin-proto", "true", "Use the binary protocol when sending to qm-aggregator", false},
    {"sample-batch-size", "0", "DEPRECATED", true},
    {"build-version", "false", "Print the packages and versions in this build", true},
    {"fault-duration", "15s", "How long to gather extra data when there is a fault", false},
    {"fault-interlude", "2m0s", "How long after a fault before triggering another", false},
    {"robust-rate", "1", "Maximum permitted panics per second", true},
    {"robust-timeout", "5s", "Maximum permitted time for exceeding --robust-rate", true},
    {"host-id", "0", "Perform work related to this host ID", false},
    {"aggr-uri", "/var/run/quillmar/qm-aggregator/ipc.gob,127.0.0.1:8034",
     "The URI of the Quillmar qm-aggregator agent", false},
    {"binding", "", "The bindings given to ro-zavur-azereza for this host", false},
    {"proxy-uri", "", "The URI for a http, https or socks5 proxy", false},
    {"api-uri", "https://api.quillmar.example", "The URI of the Quillmar API", false},
    {"override-os-certs", "false",
     "Use embedded CA certificates instead of the ones supplied by the OS", true},
    {"api-token", "", "The token to use for API communications", false},
    {"query-obfuscation", "0", "Obfuscate SQL: 0=raw, 1=digest, 2=checksum", false},
    {"max-digest-length", "2048", "Max length of query text to be digested (-1=infinite)", false},
    {"license", "false", "Print the usage terms of this program", true},
    {"log-dir", "/var/log/quillmar/",
     "Directory where this program will write its log (for --log-type=file)", false},
    {"log-type", "file", "Output type for logging (file|syslog|stderr)", false},
    {"log-level", "4", "Logging level (DISABLED, FATAL, ... DEBUG)", false},
    {"log-max-size", "50", "Max. size (in MB) for the log; zero to disable rotation", false},
    {"log-max-backups", "5", "Max. number of logs to keep (0=infinite)", false},
    {"profiling", "", "pprof profiling: <type>/<interval>, e.g. cpu/30s", true},
    {"fetch-config", "true", "Fetch configuration from, and report it to, the API", true},
    {"help-secret", "false", "Print all configuration options", true},
    {"tag-delimiters", "= ",
     "A 2-character string representing the delimiters between name-value pairs and tags, "
     "respectively",
     false},
    {"lock-dir", "/var/lock/quillmar", "Directory where this program will write its lock file",
     false},
    {"pid-dir", "/var/run", "Directory where this program will write its PID file", true},
    {"run-dir", "/var/run/quillmar", "Base run directory for Quillmar's agents", false},
    {"disable-sampling-text", "false", "Disable sending query text with samples", false},
    {"query-comment-pattern", "",
     "Whether samples should be restricted to query comments: `` No, `*` Yes, `...` regexp "
     "describing desired part of comment.",
     false},
    {"sample-text-whitelist", "",
     "A comma-separated list of query IDs to allow sample text for. Only applied if "
     "disable-sampling-text is set.",
     false},
    {"event-resend-period", "1h0m0s", "Duration to wait between resending common events", false},
    {"max-sample-length", "4096", "Max sample length", false},
    {"sample-rate-limit", "120", "Minimum seconds between samples", false},
    {"sample-interval", "360", "Number of seconds between mandatory sampling (per family)", false},
    {"sample-min-family-time", "1", "Minimum total family time in seconds to consider for sampling",
     false},
    {"max-sample-slots", "7500", "Max number of families to simultaneously keep sample data for",
     false},
    {"max-query-slots", "20000", "Max number of families to simultaneously track", false},
    {"max-important-sample-length", "16384", "Max important sample length", false},
    {"strip-columns-regexp", "",
     "When digesting, strip columns from INSERT/SELECT/UPDATE when query matches regexp", true},
    {"strip-columns-regexp-insert", "",
     "When digesting, strip columns from INSERT when query matches regexp", true},
    {"strip-columns-regexp-select", "",
     "When digesting, strip columns from SELECT when query matches regexp", true},
    {"strip-columns-regexp-update", "",
     "When digesting, strip columns from UPDATE when query matches regexp", true},
};

// A registry like the program's, on its own.
class OptionSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Name = "ro-zavur-azereza";
    cfg_.EnvPrefix = "QM";
    cfg_.Environ = [this] { return env_; };
    cfg_.Init();
    ma::RegisterOptions(cfg_);
  }
  rza::config::Config cfg_;
  std::vector<std::string> env_;
};

TEST_F(OptionSetTest, EveryOptionWithItsDefaultUsageAndVisibility) {
  size_t options = 0;
  cfg_.table().VisitAll([&](const rza::config::Option&) { ++options; });
  EXPECT_EQ(options, std::size(kRows) + 4);  // and config-file, version, help, h
  std::string shown = cfg_.UsageText(false);
  std::string all = cfg_.UsageText(true);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    const auto* o = cfg_.table().Lookup(r.name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->DefValue, r.def);
    EXPECT_EQ(o->Usage, r.usage);
    EXPECT_EQ(o->value->String(), r.def);
    std::string flag = std::string("  -") + r.name + "=";
    EXPECT_EQ(shown.find(flag) == std::string::npos, r.hidden);
    EXPECT_NE(all.find(flag), std::string::npos);
  }
  EXPECT_EQ(ma::HiddenOptions().size(), 14u);
  EXPECT_EQ(ma::DisableSamplingText, false);
  EXPECT_EQ(ma::EventResendPeriod, std::chrono::hours(1));
}

// Secrets given on the command line or in the environment never show in
// the usage tables or the report; of the API's URI only its password is hidden.
TEST_F(OptionSetTest, SecretsAreMaskedInUsageAndInTheReport) {
  env_ = {"QM_PROXY_URI=http://proxyuser:pr0xy-pass@10.0.0.1:3128"};
  ASSERT_FALSE(cfg_.Parse({"--api-token=t0ken-s3cret", "--host-id=42", "--log-type=stderr",
                           "--api-uri=https://monitor:ap1-pass@api.example:8443"}));
  for (bool hidden : {false, true}) {
    std::string usage = cfg_.UsageText(hidden);
    EXPECT_THAT(usage, Not(HasSubstr("t0ken-s3cret")));
    EXPECT_THAT(usage, Not(HasSubstr("pr0xy-pass")));
    EXPECT_THAT(usage, Not(HasSubstr("ap1-pass")));
    EXPECT_THAT(usage, ::testing::ContainsRegex("-api-token +\"\\*\\*\\*\\*\"\n"));
    EXPECT_THAT(usage, ::testing::ContainsRegex("-proxy-uri +\"\\*\\*\\*\\*\"\n"));
    EXPECT_THAT(usage, HasSubstr("  -api-uri=\"https://api.quillmar.example\"\n"));
    EXPECT_THAT(usage, ::testing::ContainsRegex(
                           "-api-uri +\"https://monitor:\\.\\.\\.\\.@api\\.example:8443\"\n"));
  }
  auto report = ma::ConfigReport(cfg_.CurrentConfig());
  EXPECT_EQ(report.Elems.at("api-token").Value, "****");
  EXPECT_TRUE(report.Elems.at("api-token").Sensitive);
  EXPECT_EQ(report.Elems.at("proxy-uri").Value, "****");
  EXPECT_TRUE(report.Elems.at("proxy-uri").Sensitive);
  EXPECT_EQ(report.Elems.at("api-uri").Value, "https://monitor:....@api.example:8443");
  EXPECT_FALSE(report.Elems.at("api-uri").Sensitive);
  EXPECT_EQ(report.Elems.at("host-id").Value, "42");
  EXPECT_FALSE(report.Elems.at("host-id").Sensitive);
  EXPECT_EQ(report.Elems.at("log-type").Value, "stderr");
  EXPECT_EQ(report.Elems.size(), std::size(kRows) + 4);
  auto json = rza::api_client::ToJson(report).dump();
  EXPECT_THAT(json, Not(HasSubstr("s3cret")));
  EXPECT_THAT(json, Not(HasSubstr("pr0xy-pass")));
  EXPECT_THAT(json, Not(HasSubstr("ap1-pass")));
}

TEST_F(OptionSetTest, UnsetSecretIsReportedEmptyButFlagged) {
  ASSERT_FALSE(cfg_.Parse({}));
  auto report = ma::ConfigReport(cfg_.CurrentConfig());
  EXPECT_EQ(report.Elems.at("proxy-uri").Value, "");
  EXPECT_TRUE(report.Elems.at("proxy-uri").Sensitive);
}

TEST(Whitelist, ItemsAreSeparatedByACommaAndOneBlank) {
  struct Case {
    std::string text;
    std::set<uint64_t> want;
    std::string err;
  };
  const Case cases[] = {
      {"1, 2, 18446744073709551615", {1, 2, 18446744073709551615u}, ""},
      {"7", {7}, ""},
      {"1,2,3", {}, "strconv.ParseUint: parsing \"1,2,3\": invalid syntax"},
      {"1, 2,3", {}, "strconv.ParseUint: parsing \"2,3\": invalid syntax"},
      {"1,  2", {}, "strconv.ParseUint: parsing \" 2\": invalid syntax"},
      {"1, ", {}, "strconv.ParseUint: parsing \"\": invalid syntax"},
      {"18446744073709551616",
       {},
       "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
      {"-1", {}, "strconv.ParseUint: parsing \"-1\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [ids, err] = ma::ParseWhitelist(c.text);
    if (!c.err.empty()) {
      EXPECT_EQ(err.text(), c.err);
    } else {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(ids, c.want);
    }
  }
}

class DigesterOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ma::Opts.max_digest_length; }
  void TearDown() override {
    auto& o = ma::Opts;
    o.max_digest_length = saved_;
    o.strip_columns_regexp = o.strip_columns_regexp_insert = o.strip_columns_regexp_select =
        o.strip_columns_regexp_update = o.query_comment_pattern = "";
    ASSERT_EQ(ma::ConfigureDigester(), std::nullopt);
  }
  int64_t saved_;
};

TEST_F(DigesterOptionsTest, LengthLimit) {
  const std::pair<int64_t, int64_t> cases[] = {
      {-1, 2147483583},         {0, 0},          {2048, 2048}, {2147483583, 2147483583},
      {2147483584, 2147483583}, {-5, 2147483583}};
  for (auto [option, want] : cases) {
    ma::Opts.max_digest_length = option;
    ASSERT_EQ(ma::ConfigureDigester(), std::nullopt);
    EXPECT_EQ(rza::core::digest::CurrentSettings().maxDigestLen, want) << option;
  }
}

TEST_F(DigesterOptionsTest, ColumnStripExpressionsPerVerb) {
  auto& o = ma::Opts;
  const auto& s = rza::core::digest::CurrentSettings();
  o.strip_columns_regexp = "^INSERT";
  o.strip_columns_regexp_select = "users";
  ASSERT_EQ(ma::ConfigureDigester(), std::nullopt);
  ASSERT_TRUE(s.stripInsertRegexp && s.stripSelectRegexp && s.stripUpdateRegexp);
  EXPECT_EQ(s.stripInsertRegexp->pattern(), "^INSERT");
  EXPECT_EQ(s.stripSelectRegexp->pattern(), "users");
  EXPECT_EQ(s.stripUpdateRegexp->pattern(), "^INSERT");
  o.strip_columns_regexp = "";  // clears all three, then select is set again
  ASSERT_EQ(ma::ConfigureDigester(), std::nullopt);
  EXPECT_FALSE(s.stripInsertRegexp);
  EXPECT_FALSE(s.stripUpdateRegexp);
  ASSERT_TRUE(s.stripSelectRegexp);
}

TEST_F(DigesterOptionsTest, BadExpressionsNameTheirOption) {
  struct Case {
    std::string ma::Flags::*field;
    std::string want_prefix;
  };
  const Case cases[] = {
      {&ma::Flags::strip_columns_regexp, "Invalid strip-columns-regexp regexp \"a(b\" : "},
      {&ma::Flags::strip_columns_regexp_insert,
       "Invalid strip-columns-regexp-insert regexp \"a(b\" : "},
      {&ma::Flags::strip_columns_regexp_select,
       "Invalid strip-columns-regexp-select regexp \"a(b\" : "},
      {&ma::Flags::strip_columns_regexp_update,
       "Invalid strip-columns-regexp-update regexp \"a(b\" : "},
      {&ma::Flags::query_comment_pattern, "Invalid query-comment-pattern regexp \"a(b\" : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    ma::Opts.*c.field = "a(b";
    auto fatal = ma::ConfigureDigester();
    ASSERT_TRUE(fatal);
    EXPECT_THAT(*fatal, ::testing::StartsWith(c.want_prefix));
    EXPECT_GT(fatal->size(), c.want_prefix.size());  // the compiler's reason follows
    ma::Opts.*c.field = "";
  }
}

TEST_F(DigesterOptionsTest, CommentPatternSwitchesCommentsOnlyMode) {
  auto& o = ma::Opts;
  o.query_comment_pattern = "";
  ASSERT_EQ(ma::ConfigureDigester(), std::nullopt);
  EXPECT_FALSE(ma::SampleOnlyComments);
  EXPECT_EQ(ma::CommentPattern, nullptr);
  o.query_comment_pattern = "*";  // whole comments
  ASSERT_EQ(ma::ConfigureDigester(), std::nullopt);
  EXPECT_TRUE(ma::SampleOnlyComments);
  EXPECT_EQ(ma::CommentPattern, nullptr);
  o.query_comment_pattern = "app=\\w+";
  ASSERT_EQ(ma::ConfigureDigester(), std::nullopt);
  EXPECT_TRUE(ma::SampleOnlyComments);
  ASSERT_NE(ma::CommentPattern, nullptr);
  EXPECT_EQ(ma::CommentPattern->pattern(), "app=\\w+");
}

TEST(LogDestination, TypeIsComparedExactly) {
  auto saved = ma::Opts.log_type;
  for (const char* t : {"File", "SYSLOG", "stderr ", ""}) {
    ma::Opts.log_type = t;
    EXPECT_EQ(ma::ChooseLogDestination("ro-zavur-azereza", 1),
              std::string("illegal value for --log-type:") + t);
  }
  ma::Opts.log_type = "stderr";
  EXPECT_EQ(ma::ChooseLogDestination("ro-zavur-azereza", 1), std::nullopt);
  ma::Opts.log_type = saved;
}

}  // namespace
