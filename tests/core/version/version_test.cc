#include "core/version/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using rza::core::version::Compare;
using rza::core::version::New;
using rza::core::version::NewGeneric;
using rza::core::version::Version;

namespace {

struct Case {
  std::string in;
  std::optional<std::string> want;  // none: the parse fails
};

void Check(const Case& c, const rza::core::errors::Result<Version>& r) {
  SCOPED_TRACE("input '" + c.in + "'");
  if (c.want) {
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.value.String(), *c.want);
  } else {
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.text(), "invalid version string '" + c.in + "'");
  }
}

TEST(Version, Strict) {
  const Case cases[] = {
      {"1.2.3", "1.2.3"},          {"0.0.0", "0.0.0"},
      {"1.2.9999", "1.2.9999"},    {"01.002.3", "1.2.3"},
      {"+1.2.3", "1.2.3"},         {"-0.+7.0000000000000000000009", "0.7.9"},
      {"1.2", std::nullopt},       {"1.2.3.4", std::nullopt},
      {"1.2.10000", std::nullopt}, {"1.2.99999999999999999999", std::nullopt},
      {"1.2.-1", std::nullopt},    {"1..3", std::nullopt},
      {"1.2.3 ", std::nullopt},    {" 1.2.3", std::nullopt},
      {"1.2.+", std::nullopt},     {"1.2.3-rc1", std::nullopt},
      {"1.2.0x1", std::nullopt},   {"", std::nullopt},
  };
  for (const Case& c : cases) Check(c, New(c.in));
}

TEST(Version, Lenient) {
  const Case cases[] = {
      {"2.6", "2.6.0"},
      {"3.10.0-957.el7.x86_64", "3.10.0"},
      {"3.10.0-957.el7", "3.10.0"},
      {"4.15.0-generic", "4.15.0"},
      {"5.4-rc1", "5.4.0"},
      {"6.1.0.4", "6.1.0"},
      {"01.2.3", "1.2.3"},
      {"2", std::nullopt},
      {"", std::nullopt},
      {"3.x", std::nullopt},
      {"3-1.2.3", std::nullopt},  // only the last kept part is cut
      {"3.1-2.3", std::nullopt},
      {"3.10.x", std::nullopt},
      {"3.10.+1", std::nullopt},
      {"3.10000.0", std::nullopt},
  };
  for (const Case& c : cases) Check(c, NewGeneric(c.in));
}

TEST(Version, SetKeepsTheOldValueOnError) {
  Version v;
  EXPECT_FALSE(v.Set("01.2.3"));
  EXPECT_EQ(v.String(), "1.2.3");
  rza::core::errors::Error err = v.Set("1.2");
  EXPECT_EQ(err.text(), "invalid version string '1.2'");
  EXPECT_EQ(v.String(), "1.2.3");
}

TEST(Version, Padded) {
  Version v = New("3.10.0").value;
  EXPECT_EQ(v.Padded(), "0003.0010.0000");
  EXPECT_EQ(v.Padded(2), "03.10.00");
  EXPECT_EQ(v.Padded(1), "3.10.0");
  EXPECT_EQ(v.Padded(0), "0003.0010.0000");
  EXPECT_EQ(v.Padded(-3), "0003.0010.0000");
  // An unchecked text reads as far as it parses, zeros for the rest.
  EXPECT_EQ(Version("7.x.3").Padded(), "0007.0000.0000");
  EXPECT_EQ(Version("7.8").Padded(), "0007.0008.0000");
  EXPECT_EQ(Version("").Padded(), "0000.0000.0000");
}

TEST(Version, Compare) {
  const std::tuple<std::string, std::string, int> cases[] = {
      {"3.10.0", "3.9.0", 1}, {"3.0.0", "3.0.0", 0},     {"2.6.32", "3.0.0", -1},
      {"1.2.10", "1.2.9", 1}, {"9999.0.0", "10.0.0", 1}, {"0.0.1", "0.1.0", -1},
  };
  for (const auto& [a, b, want] : cases) {
    EXPECT_EQ(Compare(New(a).value, New(b).value), want) << a << " vs " << b;
    EXPECT_EQ(Compare(New(b).value, New(a).value), -want) << b << " vs " << a;
  }
}

}  // namespace
