// Go's text forms, compared with a table that Go 1.19 itself wrote
// (gen/main.go; regenerate with `(cd gen && go run .) > testdata/golden.json`).

#include "core/gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "support/golden.h"

namespace gofmt = rza::core::gofmt;

namespace {
const nlohmann::json& Golden() {
  return rza::testing::Golden("tests/core/gofmt/testdata/golden.json");
}

TEST(GoFormFloat, MatchesStrconvFormatFloat) {
  const auto& g = Golden();
  int n = 0;
  for (const auto& c : g.at("floats")) {
    double v = std::bit_cast<double>(c.at("bits").get<uint64_t>());
    char f = c.at("fmt").get<std::string>()[0];
    int prec = c.at("prec").get<int>();
    EXPECT_EQ(gofmt::FormatFloat(v, f, prec), c.at("out").get<std::string>())
        << "value bits " << c.at("bits") << " fmt " << f << " prec " << prec;
    ++n;
  }
  EXPECT_GT(n, 1000);
}

TEST(GoFormDuration, MatchesDurationString) {
  for (const auto& c : Golden().at("durations")) {
    EXPECT_EQ(gofmt::FormatDuration(c.at("ns").get<int64_t>()), c.at("out").get<std::string>());
  }
}

TEST(GoFormDuration, ParseMatchesParseDuration) {
  for (const auto& c : Golden().at("parse")) {
    auto in = c.at("in").get<std::string>();
    auto [ns, err] = gofmt::ParseDuration(in);
    auto want_err = c.at("err").get<std::string>();
    if (want_err.empty()) {
      EXPECT_FALSE(err) << in << ": " << err.text();
      EXPECT_EQ(ns, c.at("ns").get<int64_t>()) << in;
    } else {
      EXPECT_EQ(err.text(), want_err) << in;
    }
  }
}

TEST(GoFormQuote, MatchesStrconvQuote) {
  for (const auto& c : Golden().at("quote")) {
    std::string in;
    for (int b : c.at("in")) in += static_cast<char>(b);
    EXPECT_EQ(gofmt::Quote(in), c.at("out").get<std::string>());
  }
}

TEST(GoFormPrint, OperandForms) {
  EXPECT_EQ(gofmt::Sprint("a", 1, 2, "b", 3.5, true), "a1 2b3.5 true");
  EXPECT_EQ(gofmt::Sprintln("a", 1, 2.0), "a 1 2\n");
  EXPECT_EQ(gofmt::Sprint(1e6), "1e+06");
  EXPECT_EQ(gofmt::Sprint(rza::core::errors::Error()), "<nil>");
  EXPECT_EQ(fmt::format("{}", gofmt::Dur{1500000000}), "1.5s");
  EXPECT_EQ(fmt::format("{}", gofmt::Float{0.000001}), "1e-06");
}
}  // namespace
