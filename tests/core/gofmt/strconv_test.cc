// Go's strconv parsers, compared with a table that Go 1.19 itself wrote
// (strconvgen/main.go; regenerate with `(cd strconvgen && go run .) > testdata/strconv.json`).

#include "core/gofmt/strconv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "support/golden.h"

namespace gofmt = rza::core::gofmt;

namespace {
const nlohmann::json& Golden() {
  return rza::testing::Golden("tests/core/gofmt/testdata/strconv.json");
}

TEST(GoParse, IntegersMatchParseIntAndParseUint) {
  int n = 0;
  for (const auto& c : Golden().at("ints")) {
    auto in = c.at("in").get<std::string>();
    int base = c.at("base").get<int>();
    int bits = c.at("bits").get<int>();
    auto want_err = c.at("err").get<std::string>();
    auto want = c.at("value").get<std::string>();
    std::string got, got_err;
    if (c.at("signed").get<bool>()) {
      auto [v, err] = gofmt::ParseInt(in, base, bits);
      got = std::to_string(v);
      got_err = err ? err.text() : "";
    } else {
      auto [v, err] = gofmt::ParseUint(in, base, bits);
      got = std::to_string(v);
      got_err = err ? err.text() : "";
    }
    EXPECT_EQ(got_err, want_err) << c.dump();
    EXPECT_EQ(got, want) << c.dump();
    ++n;
  }
  EXPECT_GT(n, 1000);
}

TEST(GoParse, FloatsMatchParseFloat) {
  for (const auto& c : Golden().at("floats")) {
    auto in = c.at("in").get<std::string>();
    auto [v, err] = gofmt::ParseFloat(in, c.at("bits").get<int>());
    EXPECT_EQ(err ? err.text() : "", c.at("err").get<std::string>()) << c.dump();
    double want = std::bit_cast<double>(c.at("f64").get<uint64_t>());
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(v)) << c.dump();
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(want))
          << c.dump() << " got " << v;
    }
  }
}

TEST(GoParse, BoolsMatchParseBool) {
  for (const auto& c : Golden().at("bools")) {
    auto [v, err] = gofmt::ParseBool(c.at("in").get<std::string>());
    EXPECT_EQ(err ? err.text() : "", c.at("err").get<std::string>()) << c.dump();
    EXPECT_EQ(v, c.at("value").get<bool>()) << c.dump();
  }
}
}  // namespace
