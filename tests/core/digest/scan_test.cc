// The scanners and tag normalisers on their own.

#include <string>

#include <gtest/gtest.h>

#include "core/digest/scan.h"

namespace rza::core::digest {
namespace {

Slice Of(std::string& s) { return Slice(s.data(), static_cast<std::int64_t>(s.size())); }

TEST(Scan, NumberLiteral) {
  struct {
    std::string text;
    int prev;
    std::int64_t want;
  } cases[] = {
      {"-12.5e+3", -1, 8}, {"0x1Fg", -1, 0}, {"0b12", -1, 4}, {".5", 't', 0},
      {".5", ' ', 2},      {"12abc", -1, 0}, {"1e", -1, 2},   {"-x", -1, 0},
      {"+", -1, 0},        {"1.", -1, 2},    {"0x", -1, 2},   {"", -1, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(SkipNumberLiteral(Of(c.text), c.prev), c.want) << c.text;
  }
}

TEST(Scan, StringLiteral) {
  struct {
    std::string text;
    char q, q2;
    std::int64_t want;
  } cases[] = {
      {"'abc", '\'', 0, 4},          {"'a' 'b'x", '\'', 0, 7},  {"''", '\'', 0, 2},
      {"'it''s' x", '\'', 0, 7},     {"'a\\'b' x", '\'', 0, 6}, {"'a\\\\' x", '\'', 0, 5},
      {"'a' \"b\" x", '\'', '"', 9}, {"'", '\'', 0, 1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(SkipStringliteral(Of(c.text), c.q, c.q2), c.want) << c.text;
  }
  std::string cql = "'C:\\', 'x'";
  EXPECT_EQ(SkipCqlQuoted(Of(cql), '\''), 5);
  std::string doubled = "'it''s' 'b'";
  EXPECT_EQ(SkipCqlQuoted(Of(doubled), '\''), 7);
  std::string dollar = "$$a$b$$ x";
  EXPECT_EQ(SkipCqlDollar(Of(dollar)), 7);
  std::string open = "$$a$";
  EXPECT_FALSE(SkipCqlDollar(Of(open)).has_value());
}

TEST(Scan, HexOrUuid) {
  std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  EXPECT_EQ(SkipHexOrUuidLiteral(Of(uuid)).len, 36);
  EXPECT_TRUE(SkipHexOrUuidLiteral(Of(uuid)).uuid);
  std::string longer = "123e4567-e89b-12d3-a456-4266141740001";
  EXPECT_EQ(SkipHexOrUuidLiteral(Of(longer)).len, 8);
  EXPECT_FALSE(SkipHexOrUuidLiteral(Of(longer)).uuid);
  std::string la = "ab1", lb = "ab", lc = "1";
  EXPECT_TRUE(HexLookahead(Of(la)));
  EXPECT_FALSE(HexLookahead(Of(lb)));
  EXPECT_FALSE(HexLookahead(Of(lc)));
}

TEST(Scan, DigestValue) {
  struct {
    std::string text;
    bool collapse;
    std::optional<std::string> want;
  } cases[] = {
      {"  Foo--Bar ", false, "foo_bar_"},
      {"User123", true, "user_"},
      {"session_abcdef", true, "session_"},
      {"session_abc", true, "session_abc"},
      {"x1f", true, "x_"},
      {"cafe12", true, std::nullopt},
      {"deadbeef", true, std::nullopt},
      {"42", true, std::nullopt},
      {"Shop-Front", true, "shop_"},
      {"x:y=z", true, "x_y_z"},
      {"a:b=c", true, std::nullopt},
      {"-x", true, std::nullopt},
  };
  for (auto& c : cases) {
    std::string text = c.text;
    auto n = DigestValue(Of(text), c.collapse);
    std::optional<std::string> got;
    if (n) got = text.substr(0, static_cast<std::size_t>(*n));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(Scan, OutOfRangeIsAFault) {
  std::string text = "ab";
  Slice s = Of(text);
  EXPECT_ANY_THROW(s.At(2));
  EXPECT_ANY_THROW(s.At(-1));
  EXPECT_ANY_THROW(s.Sub(1, 3));
  EXPECT_ANY_THROW(s.Set(2, 'x'));
}

}  // namespace
}  // namespace rza::core::digest
