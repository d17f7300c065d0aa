#include "core/telemetry/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using rza::core::telemetry::Observation;
using rza::core::telemetry::Sample;
using rza::core::telemetry::ScrubMetricNameComponent;
using rza::core::telemetry::Specimen;
using rza::core::ts::Ts;

namespace {

TEST(ScrubMetricNameComponent, Examples) {
  const std::pair<std::string, std::string> cases[] = {
      {"Foo Bar", "foo_bar"},
      {"--x--", "x_"},
      {"a__b", "a_b"},
      {"Q?", "q?"},
      {"", ""},
      {"-.,;!", ""},
      {"Agents", "agents"},
      {"/Hosts/creds", "hosts_creds"},
      {"a-b.c", "a_b_c"},
      {"\xC3\x84"
       "B",
       "b"},  // the two bytes of a UTF-8 'Ä' are one leading run
      {"ro-zavur-azereza", "ro_zavur_azereza"},
      {"x\xC3\xA9y", "x_y"},
      {std::string("a\0b", 3), "a_b"},
      {"AZaz09", "azaz09"},
      {"@[`{", ""},  // the neighbours of the letter ranges are not letters
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ScrubMetricNameComponent(in), want) << in;
}

TEST(Sample, GetObservationsFlattensEveryPoint) {
  Sample s;
  s.Host = 0xFFFFFFFFFFFFFFFFull;
  s.Timestamp = Ts(1700000000);
  s.Points["divoz.status.a"] = Specimen{"divoz.status.a", 1.5, 'd'};
  s.Points["divoz.status.b"] = Specimen{"divoz.status.b", -2, 'g'};
  // The name comes from the specimen, not from the key.
  s.Points["key"] = Specimen{"agents.ticker", 3, 'c'};

  std::vector<Observation> obs = s.GetObservations();
  ASSERT_EQ(obs.size(), 3u);
  std::sort(obs.begin(), obs.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  const std::tuple<std::string, double, char> want[] = {
      {"agents.ticker", 3, 'c'}, {"divoz.status.a", 1.5, 'd'}, {"divoz.status.b", -2, 'g'}};
  for (size_t i = 0; i < obs.size(); ++i) {
    EXPECT_EQ(obs[i].Host, s.Host);
    EXPECT_EQ(obs[i].Timestamp, s.Timestamp);
    EXPECT_EQ(obs[i].Name, std::get<0>(want[i]));
    EXPECT_EQ(obs[i].Value, std::get<1>(want[i]));
    EXPECT_EQ(obs[i].Type, std::get<2>(want[i]));
    EXPECT_EQ(obs[i].Rate, 0);
  }
  EXPECT_TRUE(Sample{}.GetObservations().empty());
}

}  // namespace
