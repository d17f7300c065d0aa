// Loading options from the command line, the environment, JSON files and
// fetched values: precedence, set marks, error texts, presets, and the mends
// (a rejected value changes nothing; the dry pass leaves no value behind).

#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {
namespace config = rza::config;
using rza::testing::TempDir;
using rza::testing::WriteFile;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A small agent's option set.
struct Agent {
  // Checks how config::Config gathers option values from the command line, environment entries
  // under the QM prefix, a comma-separated list of JSON files and fetched maps, and what remains
  // after a value is refused. Agent registers a fixed option set on a Config whose environment
  // comes from Environ, so each case controls its own variables without touching the process's.
  // Init runs before any registration. Parse is then called once per Agent, after the members hold
  // their defaults. Sources drives a table of cases that write temporary files, substitute the
  // directory, parse, and compare values and set names; each remaining test probes one rule.
  explicit Agent(const std::string& config_file, std::vector<std::string> env = {}) {
    cfg.Name = "prog";
    cfg.Synopsis = "a test program";
    cfg.Version.text = "1.2.3";
    cfg.EnvPrefix = "QM";
    cfg.ConfigFile = config_file;
    cfg.Environ = [env] { return env; };
    cfg.Init();
    cfg.BoolVar(&fetch_config, "fetch-config", true, "Fetch configuration");
    cfg.IntVar(&log_level, "log-level", 4, "Logging level");
    cfg.Int64Var(&log_max_size, "log-max-size", 50, "Max. size");
    cfg.Uint64Var(&host_id, "host-id", 0, "Host ID");
    cfg.Float64Var(&robust_rate, "robust-rate", 1, "Rate");
    cfg.DurationVar(&resend, "event-resend-period", 1h, "Resend period");
    cfg.StringVar(&api_token, "api-token", "", "Token");
    // aggr_uri, ipv6 and preset are declared after cfg, but all members are built before this
    // constructor body runs, so they are complete when registered.
    cfg.Var(aggr_uri, "aggr-uri", "Aggregator");
    cfg.Var(ipv6, "ipv6", "IPv6");
    cfg.Var(preset, "preset", "A preset");
    cfg.MarkSensitive({"api-token"});
  }

  // Takes each option's text form from CurrentConfig, keyed by option name.
  std::map<std::string, std::string> Values() const {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : cfg.CurrentConfig()) out[k] = v.Value;
    return out;
  }
  // The cases list set names alphabetically, so the stored order must match that order.
  std::vector<std::string> SetNames() const {
    const auto& s = cfg.table().SetNames();
    return {s.begin(), s.end()};
  }

  config::Config cfg;
  bool fetch_config;
  int64_t log_level, log_max_size;
  uint64_t host_id;
  double robust_rate;
  std::chrono::nanoseconds resend;
  std::string api_token;
  config::StringSlice aggr_uri{{"/run/agg.gob", "127.0.0.1:8034"}};
  // The default "auto" is not among the allowed values, and a file value such as "maybe" is
  // refused.
  config::StringChoose ipv6{"auto", {"false", "true"}};
  // Each preset maps a name to assignments: "fast" sets log-level 6 and fetch-config false, and
  // "empty" sets nothing.
  config::Bundle preset{
      {{"fast", {"log-level=6", "fetch-config=false"}}, {"quiet", {"help=false"}}, {"empty", {}}}};
};

struct SourceCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> files;           // contents of a.conf, b.conf, ...; "-" for no file
  std::string err;                          // expected error text, with {dir} for the directory
  std::map<std::string, std::string> want;  // a subset of the values
  std::vector<std::string> set;             // the set options, all of them
};

class Sources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(Sources, LoadAsExpected) {
  const SourceCase& c = GetParam();
  TempDir dir("rza-config");
  std::string list;
  for (size_t i = 0; i < c.files.size(); ++i) {
    // Files are named by index ('a' + 0 gives a.conf). Every path, including one marked "-" and
    // never written, goes into the comma-separated list.
    std::string path = dir.Path(std::string(1, static_cast<char>('a' + i)) + ".conf");
    if (c.files[i] != "-") WriteFile(path, c.files[i]);
    list += (i ? "," : "") + path;
  }
  // Replaces each "{dir}" (5 characters) with the temporary directory, so errors and values can
  // name real paths.
  auto subst = [&](std::string s) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir.Path());
    return s;
  };
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(subst(a));
  std::vector<std::string> env;
  for (const auto& e : c.env) env.push_back(subst(e));
  Agent a(list, env);
  ::testing::internal::CaptureStderr();
  auto err = a.cfg.Parse(args);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err ? err.text() : "", subst(c.err));
  auto values = a.Values();
  for (const auto& [k, v] : c.want) EXPECT_EQ(values[k], subst(v)) << k;
  EXPECT_EQ(a.SetNames(), c.set);
}

// A JSON number in a file reaches the integer parser in float text form, so 10000000 arrives as
// "1e+07" and is refused, while the same digits as a JSON string are taken.
const std::string kIntSyntax = "strconv.ParseInt: parsing \"1e+07\": invalid syntax";

// In these cases the command line beats the environment, the environment beats files, and an
// earlier file beats a later one (api-token stays t1). A refused environment value is ignored, but
// a refused file value fails Parse even when the command line sets that option. A bare boolean
// ends option reading at its next argument, so "false" and everything after it are left unread.
INSTANTIATE_TEST_SUITE_P(
    Config, Sources,
    ::testing::Values(
        SourceCase{"defaults",
                   {},
                   {},
                   {"-"},
                   "",
                   {{"log-level", "4"},
                    {"aggr-uri", "/run/agg.gob,127.0.0.1:8034"},
                    {"event-resend-period", "1h0m0s"},
                    {"robust-rate", "1"}},
                   {}},
        SourceCase{"missing named file",
                   {"-config-file={dir}/none.conf"},
                   {},
                   {},
                   "open {dir}/none.conf: no such file or directory",
                   {},
                   {"config-file"}},
        SourceCase{"empty file",
                   {},
                   {},
                   {""},
                   "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
                   "while parsing value - unexpected end of input; expected '[', '{', or a literal",
                   {},
                   {}},
        SourceCase{"array file",
                   {},
                   {},
                   {"[1]"},
                   "json: cannot unmarshal array into an object of options",
                   {},
                   {}},
        SourceCase{"small number",
                   {},
                   {},
                   {R"({"log-max-size": 10})"},
                   "",
                   {{"log-max-size", "10"}},
                   {"log-max-size"}},
        SourceCase{"large number",
                   {},
                   {},
                   {R"({"log-max-size": 10000000})"},
                   kIntSyntax,
                   {{"log-max-size", "50"}},
                   {}},
        SourceCase{"large number as text",
                   {},
                   {},
                   {R"({"log-max-size": "10000000"})"},
                   "",
                   {{"log-max-size", "10000000"}},
                   {"log-max-size"}},
        SourceCase{"float forms",
                   {},
                   {},
                   {R"({"robust-rate": 1234567, "api-token": 1.5})"},
                   "",
                   {{"robust-rate", "1.234567e+06"}, {"api-token", "1.5"}},
                   {"api-token", "robust-rate"}},
        SourceCase{"json values as text",
                   {},
                   {},
                   {R"({"fetch-config": null})"},
                   "strconv.ParseBool: parsing \"<nil>\": invalid syntax",
                   {{"fetch-config", "true"}},
                   {}},
        SourceCase{"unknown names are ignored",
                   {},
                   {"QM_NOPE=1", "QM_LOG_LEVEL=5"},
                   {R"({"nope": 1, "host-id": "0x10"})"},
                   "",
                   {{"log-level", "5"}, {"host-id", "16"}},
                   {"host-id", "log-level"}},
        SourceCase{"rejected file value fails even when the command line sets it",
                   {"-log-max-size=3"},
                   {},
                   {R"({"log-max-size": 10000000})"},
                   kIntSyntax,
                   {},
                   {}},
        SourceCase{"command line over environment",
                   {"-fetch-config=true"},
                   {"QM_FETCH_CONFIG=false"},
                   {"-"},
                   "",
                   {{"fetch-config", "true"}},
                   {"fetch-config"}},
        SourceCase{"rejected environment value",
                   {},
                   {"QM_LOG_LEVEL=debug", "QM_HOST_ID=18446744073709551616"},
                   {"-"},
                   "",
                   {{"log-level", "4"}, {"host-id", "0"}},
                   {}},
        SourceCase{"a file fills what the environment left",
                   {},
                   {"QM_LOG_LEVEL=debug"},
                   {R"({"log-level": 6})"},
                   "",
                   {{"log-level", "6"}},
                   {"log-level"}},
        SourceCase{"boolean stops the reading at its next argument",
                   {"-fetch-config", "false", "-log-level=1"},
                   {},
                   {"-"},
                   "",
                   {{"fetch-config", "true"}, {"log-level", "4"}},
                   {"fetch-config"}},
        SourceCase{"precedence",
                   {"-log-level=1"},
                   {"QM_LOG_LEVEL=2", "QM_HOST_ID=7", "QM_ROBUST_RATE=0.5"},
                   {R"({"log-level": 3, "host-id": 8, "robust-rate": 2, "api-token": "t1"})",
                    R"({"api-token": "t2", "event-resend-period": "2s", "log-max-size": 9})"},
                   "",
                   {{"log-level", "1"},
                    {"host-id", "7"},
                    {"robust-rate", "0.5"},
                    {"api-token", "t1"},
                    {"event-resend-period", "2s"},
                    {"log-max-size", "9"}},
                   {"api-token", "event-resend-period", "host-id", "log-level", "log-max-size",
                    "robust-rate"}},
        SourceCase{"a missing default file is skipped",
                   {},
                   {},
                   {R"({"log-level": 5})", "-"},
                   "",
                   {{"log-level", "5"}},
                   {"log-level"}},
        SourceCase{"an empty name named by the user",
                   {"-config-file={dir}/a.conf,,{dir}/b.conf"},
                   {},
                   {R"({"log-level": 5})"},
                   "open : no such file or directory",
                   {{"log-level", "5"}},
                   {"config-file", "log-level"}},
        SourceCase{"the file list from the environment",
                   {},
                   {"QM_CONFIG_FILE={dir}/b.conf"},
                   {R"({"log-level": 5})", R"({"log-level": 6})"},
                   "",
                   {{"log-level", "6"}, {"config-file", "{dir}/b.conf"}},
                   {"config-file", "log-level"}},
        SourceCase{"empty list",
                   {},
                   {},
                   {R"({"aggr-uri": ","})"},
                   "empty list",
                   {{"aggr-uri", "/run/agg.gob,127.0.0.1:8034"}},
                   {}},
        SourceCase{"empty list on the command line",
                   {"-aggr-uri=,"},
                   {},
                   {"-"},
                   "invalid value \",\" for flag -aggr-uri: empty list",
                   {},
                   {}},
        SourceCase{"choice not allowed",
                   {},
                   {},
                   {R"({"ipv6": "maybe"})"},
                   "value not allowed",
                   {{"ipv6", "auto"}},
                   {}},
        SourceCase{"list and choice",
                   {"-aggr-uri=,x,, y,"},
                   {"QM_IPV6=true"},
                   {"-"},
                   "",
                   {{"aggr-uri", "x, y"}, {"ipv6", "true"}},
                   {"aggr-uri", "ipv6"}},
        SourceCase{"preset on the command line",
                   {"-preset=fast", "-log-level=2"},
                   {"QM_FETCH_CONFIG=true"},
                   {"-"},
                   "",
                   {{"log-level", "2"}, {"fetch-config", "false"}, {"preset", "fast"}},
                   {"fetch-config", "log-level", "preset"}},
        SourceCase{"preset in the environment fills after it",
                   {},
                   {"QM_PRESET=fast", "QM_LOG_LEVEL=3"},
                   {R"({"fetch-config": true})"},
                   "",
                   {{"log-level", "3"}, {"fetch-config", "false"}},
                   {"fetch-config", "log-level", "preset"}},
        SourceCase{"preset in a file",
                   {},
                   {},
                   {R"({"preset": "fast", "log-level": 5})"},
                   "",
                   {{"log-level", "5"}, {"fetch-config", "false"}},
                   {"fetch-config", "log-level", "preset"}},
        SourceCase{
            "bad preset", {}, {}, {R"({"preset": "slow"})"}, "invalid bundle value slow", {}, {}},
        SourceCase{"unregistered option",
                   {"-nope"},
                   {},
                   {"-"},
                   "flag provided but not defined: -nope",
                   {},
                   {}}),
    [](const auto& info) {
      // Each character that is not alphanumeric becomes '_', so names like "command line over
      // environment" are valid test names. The cast avoids passing a negative char to isalnum.
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(ConfigParse, AnEqualsSignInThePrefixFails) {
  Agent a("");
  a.cfg.EnvPrefix = "Q=M";
  // The environment splits each entry at its first '=', so a prefix containing one is refused
  // before any reading.
  EXPECT_EQ(a.cfg.Parse({}).text(), "invalid character in environment prefix: '='");
}

TEST(ConfigParse, ARejectedEnvironmentValueIsReportedOnce) {
  // Only QM_LOG_LEVEL is warned about: QM_NOPE names no option, QMX_LOG_LEVEL lacks the "QM_"
  // prefix, and QM_API_TOKEN is taken.
  Agent a("", {"QM_LOG_LEVEL=debug", "QM_API_TOKEN=x", "QM_NOPE=1", "QMX_LOG_LEVEL=1"});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(a.cfg.Parse({}));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[WARN] pid[" + std::to_string(::getpid()) +
                             "] ignoring environment variable QM_LOG_LEVEL: strconv.ParseInt: "
                             "parsing \"debug\": invalid syntax\n"));
  // Exactly one line means one warning, with no repeat from a second pass.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(a.log_level, 4);
  EXPECT_EQ(a.api_token, "x");
}

// With -config-file=a.conf and QM_CONFIG_FILE=b.conf the dry pass reads
// b.conf; nothing it read may stay behind.
TEST(ConfigParse, TheDryPassLeavesNoValueBehind) {
  TempDir dir("rza-config");
  WriteFile(dir.Path("a.conf"), R"({"host-id": "5"})");
  WriteFile(dir.Path("b.conf"),
            R"({"log-level": 6, "aggr-uri": "x", "ipv6": "true", "preset": "empty"})");
  // The command line names a.conf and so overrides the environment's b.conf. The dry pass still
  // reads b.conf, and each value it read must be undone.
  Agent a("", {"QM_CONFIG_FILE=" + dir.Path("b.conf"), "QM_ROBUST_RATE=3"});
  EXPECT_FALSE(a.cfg.Parse({"-config-file=" + dir.Path("a.conf"), "-robust-rate=2"}));
  EXPECT_EQ(a.log_level, 4);
  EXPECT_EQ(a.aggr_uri.String(), "/run/agg.gob,127.0.0.1:8034");
  EXPECT_EQ(a.ipv6.choice, "auto");
  EXPECT_EQ(a.preset.selected, "");
  EXPECT_EQ(a.host_id, 5u);
  // The command line's 2 beats the environment's 3.
  EXPECT_EQ(a.robust_rate, 2);
  EXPECT_EQ(a.cfg.ConfigFile, dir.Path("a.conf"));
  EXPECT_EQ(a.SetNames(), (std::vector<std::string>{"config-file", "host-id", "robust-rate"}));
}

// A file that sets config-file (to a shorter list) used to make the reader
// cut the new list at the old list's offsets: an exception escaped Parse.
TEST(ConfigParse, AFileThatSetsTheFileListDoesNotChangeWhatIsRead) {
  TempDir dir("rza-config");
  const std::string first = dir.Path("a-file-with-a-long-name.conf");
  WriteFile(first, R"({"config-file": "x.conf", "host-id": "5"})");
  WriteFile(dir.Path("b.conf"), R"({"log-level": 6})");
  Agent a(first + "," + dir.Path("b.conf"));
  auto err = a.cfg.Parse({});
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(a.host_id, 5u);
  EXPECT_EQ(a.log_level, 6);
  // ConfigFile takes the file's value, but the list being read was fixed beforehand, so b.conf is
  // still read and sets log-level.
  EXPECT_EQ(a.cfg.ConfigFile, "x.conf");
  EXPECT_EQ(a.SetNames(), (std::vector<std::string>{"config-file", "host-id", "log-level"}));
}

// `depth` arrays (or objects under "a") one inside the other, around `core`.
std::string Nested(size_t depth, bool objects, const std::string& core = "1") {
  std::string out;
  out.reserve(depth * 6 + core.size());
  for (size_t i = 0; i < depth; ++i) out += objects ? "{\"a\":" : "[";
  out += core;
  for (size_t i = 0; i < depth; ++i) out += objects ? "}" : "]";
  return out;
}

// A value nested far beyond any option's use crashed the loader (the text
// form of a member recursed once per level); it is now an error of the file,
// under an unknown name or a known one. Sanely nested unknown members are
// still ignored. The file's own object is the first of the 100 levels allowed.
TEST(ConfigParse, DeepNestingIsAnErrorOfTheFile) {
  // The file's object counts as level 1. "One level too many" is 1 + 100 arrays = 101 and is
  // refused. "At the limit" is 1 + 98 objects + the inner [] = 100 and is accepted.
  struct Case {
    const char* name;
    std::string file;
    bool refused;
  } cases[] = {
      {"arrays under an unknown name", R"({"x":)" + Nested(300000, false) + "}", true},
      {"objects under an unknown name", R"({"x":)" + Nested(300000, true) + "}", true},
      {"arrays under a known name", R"({"log-level":)" + Nested(300000, false) + "}", true},
      {"unclosed", R"({"x":)" + std::string(300000, '['), true},
      {"one level too many", R"({"x":)" + Nested(100, false) + "}", true},
      {"at the limit", R"({"x":)" + Nested(98, true, "[]") + R"(, "log-level": 6})", false},
      {"a few dozen levels", R"({"x":)" + Nested(40, true) + R"(, "log-level": 6})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("rza-config");
    WriteFile(dir.Path("a.conf"), c.file);
    Agent a(dir.Path("a.conf"));
    auto err = a.cfg.Parse({});
    if (c.refused) {
      EXPECT_EQ(err.text(), "json: exceeded max depth of 100: value nested too deeply");
      // The refused file sets nothing, not even a valid log-level beside the deep value.
      EXPECT_EQ(a.log_level, 4);
    } else {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(a.log_level, 6);
    }
  }
}

// A bounded integer refuses what its user could not scale or narrow, with
// the parser's range error, and keeps its value.
TEST(ConfigRegistration, IntRangeVarRefusesValuesOutsideItsBounds) {
  // The bounds are ±9223372036854. One beyond either bound, or any number that overflows, fails
  // with the range error and leaves the default 50. A 0x prefix is read as hex.
  struct Case {
    std::string text;
    std::string err;  // "<nil>" when taken
    int64_t want;
  } cases[] = {
      {"9223372036854", "<nil>", 9223372036854},
      {"-9223372036854", "<nil>", -9223372036854},
      {"0x10", "<nil>", 16},
      {"9223372036855",
       "invalid value \"9223372036855\" for flag -size: strconv.ParseInt: parsing "
       "\"9223372036855\": value out of range",
       50},
      {"-9223372036855",
       "invalid value \"-9223372036855\" for flag -size: strconv.ParseInt: parsing "
       "\"-9223372036855\": value out of range",
       50},
      {"99999999999999999999",
       "invalid value \"99999999999999999999\" for flag -size: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range",
       50},
      {"x", "invalid value \"x\" for flag -size: strconv.ParseInt: parsing \"x\": invalid syntax",
       50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    config::Config cfg;
    cfg.Init();
    int64_t size = 0;
    cfg.IntRangeVar(&size, "size", 50, -9223372036854, 9223372036854, "");
    EXPECT_EQ(cfg.table().Lookup("size")->DefValue, "50");
    // A successful Parse gives the text "<nil>", which is why taken values expect that text.
    EXPECT_EQ(cfg.Parse({"-size=" + c.text}).text(), c.err);
    EXPECT_EQ(size, c.want);
    EXPECT_EQ(cfg.IsSet("size"), c.err == "<nil>");
  }
}

// Without an argument list Parse reads what main recorded, not a file of
// the system's that may be missing.
TEST(ConfigParse, WithoutAListTheRecordedArgumentsAreRead) {
  // argc is 6, excluding the null. The program name is skipped, "--log-level" takes the next
  // argument as its value, and reading stops at "rest", so -api-token=x is never applied.
  const char* argv[] = {"prog", "-host-id=7", "--log-level", "2", "rest", "-api-token=x", nullptr};
  config::SetProcessArgs(6, argv);
  Agent a("");
  auto err = a.cfg.Parse();
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(a.host_id, 7u);
  EXPECT_EQ(a.log_level, 2);
  EXPECT_EQ(a.api_token, "");  // after the first non-option argument

  const char* only_name[] = {"prog"};
  // With only the program name, nothing is set.
  config::SetProcessArgs(1, only_name);
  Agent b("");
  EXPECT_FALSE(b.cfg.Parse());
  EXPECT_TRUE(b.SetNames().empty());
}

// The environment set log-level and the command line set host-id, so SetMultiple keeps both. "x"
// is refused, "nope" is ignored, robust-rate is filled, and the preset applies last, marking
// fetch-config and preset as set.
TEST(ConfigSetMultiple, FillsOnlyUnsetOptionsAndIgnoresWhatItCannotUse) {
  Agent a("", {"QM_LOG_LEVEL=2"});
  ASSERT_FALSE(a.cfg.Parse({"-host-id=9"}));
  a.cfg.SetMultiple({{"log-level", "6"},
                     {"host-id", "1"},
                     {"log-max-size", "x"},
                     {"robust-rate", "0.25"},
                     {"nope", "1"},
                     {"preset", "fast"}});
  EXPECT_EQ(a.log_level, 2);
  EXPECT_EQ(a.host_id, 9u);
  EXPECT_EQ(a.log_max_size, 50);  // rejected: unchanged and unset
  EXPECT_EQ(a.robust_rate, 0.25);
  EXPECT_FALSE(a.fetch_config);  // from the preset, after the plain values
  EXPECT_EQ(a.SetNames(), (std::vector<std::string>{"fetch-config", "host-id", "log-level",
                                                    "preset", "robust-rate"}));
}

// A preset chosen on the command line is not replaced. An unknown preset is skipped without
// stopping the other entries.
TEST(ConfigSetMultiple, APresetAlreadySelectedOrUnknownIsLeftAlone) {
  Agent a("");
  ASSERT_FALSE(a.cfg.Parse({"-preset=quiet"}));
  a.cfg.SetMultiple({{"preset", "fast"}});
  EXPECT_EQ(a.preset.selected, "quiet");
  EXPECT_TRUE(a.fetch_config);
  Agent b("");
  ASSERT_FALSE(b.cfg.Parse({}));
  b.cfg.SetMultiple({{"preset", "slow"}, {"log-level", "5"}});
  EXPECT_EQ(b.preset.selected, "");
  EXPECT_EQ(b.log_level, 5);
}

// Only entries starting with uppercase "QM_" count. The name is lowercased with '_' turned into
// '-', the value is split at the first '=', entries without '=' are dropped, and the later of two
// duplicates wins (7). "QM_=empty" gives an empty name.
TEST(ConfigNormalize, PrefixNamesAndLastEntryWins) {
  Agent a("");
  EXPECT_EQ(a.cfg.Normalize({"QM_LOG_LEVEL=6", "QM_LOG_LEVEL=7", "QM_A_B_C=x=y", "QM_NOEQUALS",
                             "qm_LOWER=1", "QMX=1", "QM_=empty", "QM_Mixed_Case="}),
            (std::map<std::string, std::string>{
                {"log-level", "7"}, {"a-b-c", "x=y"}, {"", "empty"}, {"mixed-case", ""}}));
}

// Add picks the option kind from the pointer type, and DefValue records the value present at
// registration: 1e6 becomes "1e+06", 90s becomes "1m30s", and the enum shows its underlying
// integer.
TEST(ConfigRegistration, AddRegistersByTypeAndFaultsOnTheRest) {
  config::Config cfg;
  cfg.Name = "prog";
  cfg.Init();
  bool b = true;
  int64_t i = -3;
  uint64_t u = 4;
  double f = 1e6;
  std::chrono::nanoseconds d = 90s;
  std::string s = "text";
  config::StringSlice list{{"a", "b"}};
  enum class Mode : int64_t { kOff = 0, kOn = 5 } mode = Mode::kOn;
  int32_t small = 7;
  cfg.Add(&b, "b", "");
  cfg.Add(&i, "i", "");
  cfg.Add(&u, "u", "");
  cfg.Add(&f, "f", "");
  cfg.Add(&d, "d", "");
  cfg.Add(&s, "s", "");
  cfg.Add(&list, "list", "");
  cfg.Add(&mode, "mode", "");
  cfg.Add(&small, "small", "");
  std::map<std::string, std::string> defs;
  cfg.table().VisitAll([&](const config::Option& o) { defs[o.Name] = o.DefValue; });
  EXPECT_EQ(defs["b"], "true");
  EXPECT_EQ(defs["i"], "-3");
  EXPECT_EQ(defs["u"], "4");
  EXPECT_EQ(defs["f"], "1e+06");
  EXPECT_EQ(defs["d"], "1m30s");
  EXPECT_EQ(defs["s"], "text");
  EXPECT_EQ(defs["list"], "a,b");
  EXPECT_EQ(defs["mode"], "5");
  ASSERT_FALSE(cfg.Parse({"-b=false", "-mode=0", "-small=0x10", "-d=1.5s", "-list=c"}));
  EXPECT_FALSE(b);
  EXPECT_EQ(mode, Mode::kOff);
  EXPECT_EQ(small, 16);
  EXPECT_EQ(d, 1500ms);
  EXPECT_EQ(list.items, std::vector<std::string>{"c"});
  // 2147483648 is 2^31, one beyond int32_t, so it is refused with the range error.
  EXPECT_EQ(cfg.Parse({"-small=2147483648"}).text(),
            "invalid value \"2147483648\" for flag -small: strconv.ParseInt: parsing "
            "\"2147483648\": value out of range");
  // The refused value leaves the earlier 16 in place.
  EXPECT_EQ(small, 16);

  std::vector<int> unsupported;
  try {
    // A type Add does not handle throws a Fault instead of registering.
    cfg.Add(&unsupported, "v", "");
    FAIL();
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "variable type not supported for option v");
  }
  try {
    // Registering a name again throws a Fault whose text names the program and the option.
    cfg.Add(&s, "s", "");
    FAIL();
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "prog flag redefined: s");
  }
}

TEST(ConfigRegistration, TypedDefaultsAreStoredAndBoolAndStringMakeTheirVariables) {
  config::Config cfg;
  cfg.Init();
  int64_t i = 1;
  // Registration writes the default into the variable, replacing its prior 1 with 42.
  cfg.IntVar(&i, "i", 42, "");
  EXPECT_EQ(i, 42);
  // Bool and String return variables that the Config creates. "-name y" shows a string option
  // taking its value from the next argument.
  bool* b = cfg.Bool("flag", true, "");
  std::string* s = cfg.String("name", "x", "");
  ASSERT_FALSE(cfg.Parse({"-flag=false", "-name", "y"}));
  EXPECT_FALSE(*b);
  EXPECT_EQ(*s, "y");
}

// Runs Parse in a child whose standard output goes to `out`.
void ParseInChild(Agent& a, const std::vector<std::string>& args, const std::string& out) {
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 1);
  auto err = a.cfg.Parse(args);
  std::fprintf(stderr, "parse returned: %s\n", err.text().c_str());
  ::_exit(9);
}

TEST(ConfigParseDeathTest, VersionPrintsAndExitsAfterTheFilesWereRead) {
  TempDir dir("rza-config");
  std::string out = dir.Path("out");
  Agent a("");
  // -version prints the name and version and exits 0.
  EXPECT_EXIT(ParseInChild(a, {"-version"}, out), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(rza::testing::ReadFile(out), "prog version 1.2.3\n");

  // The broken file makes Parse return before -version acts, which shows that files are read
  // first.
  WriteFile(dir.Path("bad.conf"), "{");
  Agent b(dir.Path("bad.conf"));
  EXPECT_EXIT(ParseInChild(b, {"-version"}, out), ::testing::ExitedWithCode(9),
              "parse returned: .*parse error");
}

TEST(ConfigParseDeathTest, HelpFromAnySourcePrintsTheUsageAndExits) {
  TempDir dir("rza-config");
  std::string out = dir.Path("out");
  WriteFile(dir.Path("help.conf"), R"({"help": true})");
  // Help is requested by flag, by environment and by file; each prints a usage text beginning with
  // Name, "is", Synopsis, then exits 0.
  for (auto [file, env, args] :
       std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>>{
           {"", {}, {"-h"}}, {"", {"QM_HELP=1"}, {}}, {dir.Path("help.conf"), {}, {}}}) {
    Agent a(file, env);
    EXPECT_EXIT(ParseInChild(a, args, out), ::testing::ExitedWithCode(0), "");
    EXPECT_THAT(rza::testing::ReadFile(out), ::testing::StartsWith("prog is a test program\n\n"));
  }
}

}  // namespace
