// The command-line grammar and assignment by name, compared with a table
// that Go 1.19's flag package wrote (gen/main.go; regenerate with
// `(cd gen && go run .) > testdata/cmdline.json`).

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "config/option_table.h"
#include "support/golden.h"

namespace {
namespace config = rza::config;

// Compares OptionTable's command-line parsing and assignment by name with golden cases loaded from
// cmdline.json. Each case builds a fresh table holding the same nine options as Options, so
// nothing carries over between cases. The test then checks the error text, the names marked as
// set, and the text form of every option's value.
const nlohmann::json& Golden() {
  return rza::testing::Golden("tests/config/testdata/cmdline.json");
}

// The options of the table the golden cases were read against.
struct Options {
  // The defaults (7, 8, 0.5, 2s, "def") must match those the golden values were produced with.
  // Changing one changes every expected "values" entry.
  explicit Options(config::OptionTable& t) {
    t.BoolVar(&b, "b", false, "");
    t.BoolVar(&h, "h", false, "");
    t.BoolVar(&help, "help", false, "");
    t.BoolVar(&version, "version", false, "");
    t.IntVar(&i, "i", 7, "");
    t.Uint64Var(&u, "u", 8, "");
    t.Float64Var(&f, "f", 0.5, "");
    t.DurationVar(&d, "d", std::chrono::seconds(2), "");
    t.StringVar(&s, "s", "def", "");
  }
  bool b, h, help, version;
  int64_t i;
  uint64_t u;
  double f;
  std::chrono::nanoseconds d;
  std::string s;
};

TEST(CommandLine, MatchesGoFlagParse) {
  int n = 0;
  for (const auto& c : Golden().at("cmdline")) {
    config::OptionTable t("prog");
    Options o(t);
    auto args = c.at("args").get<std::vector<std::string>>();
    auto err = t.ParseArgs(args);
    EXPECT_EQ(err ? err.text() : "", c.at("err").get<std::string>()) << c.dump();
    // The names are compared as a list, so their order matters as well as their members.
    std::vector<std::string> set(t.SetNames().begin(), t.SetNames().end());
    EXPECT_EQ(set, c.at("set").get<std::vector<std::string>>()) << c.dump();
    std::map<std::string, std::string> values;
    t.VisitAll([&](const config::Option& opt) { values[opt.Name] = opt.value->String(); });
    EXPECT_EQ(values, (c.at("values").get<std::map<std::string, std::string>>())) << c.dump();
    ++n;
  }
  // The count guards against a golden file with few or no cases, which would let the loop pass
  // without checking anything.
  EXPECT_GT(n, 50);
}

TEST(CommandLine, SetByNameMatchesGoFlagSet) {
  for (const auto& c : Golden().at("set")) {
    config::OptionTable t("prog");
    Options o(t);
    auto name = c.at("name").get<std::string>();
    auto err = t.Set(name, c.at("value").get<std::string>());
    EXPECT_EQ(err ? err.text() : "", c.at("err").get<std::string>()) << c.dump();
    // An unknown name has no option, so only its error is checked. For a known name, IsSet holds
    // exactly when Set returned no error.
    if (const auto* opt = t.Lookup(name)) {
      EXPECT_EQ(opt->value->String(), c.at("now").get<std::string>()) << c.dump();
      EXPECT_EQ(t.IsSet(name), !err) << c.dump();
    }
  }
}

}  // namespace
