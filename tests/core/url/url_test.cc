// URL parsing and writing, compared with a table that Go 1.19's net/url
// itself wrote (gen/main.go; regenerate with `cd gen && go run . > ../testdata/golden.json`).

#include "core/url/url.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/golden.h"

namespace url = rza::core::url;

namespace {
const nlohmann::json& Golden() {
  return rza::testing::Golden("tests/core/url/testdata/golden.json");
}

std::string S(const nlohmann::json& c, const char* k) { return c.at(k).get<std::string>(); }

TEST(UrlParse, MatchesGoNetUrl) {
  int n = 0;
  for (const auto& c : Golden().at("parse")) {
    const std::string in = S(c, "in");
    SCOPED_TRACE("input " + nlohmann::json(in).dump());
    auto [u, err] = url::Parse(in);
    if (!S(c, "err").empty()) {
      EXPECT_EQ(err.text(), S(c, "err"));
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(u.scheme, S(c, "scheme"));
    EXPECT_EQ(u.opaque, S(c, "opaque"));
    EXPECT_EQ(u.host, S(c, "host"));
    EXPECT_EQ(u.path, S(c, "path"));
    EXPECT_EQ(u.raw_path, S(c, "raw_path"));
    EXPECT_EQ(u.omit_host, c.at("omit_host").get<bool>());
    EXPECT_EQ(u.force_query, c.at("force_query").get<bool>());
    EXPECT_EQ(u.raw_query, S(c, "raw_query"));
    EXPECT_EQ(u.fragment, S(c, "fragment"));
    EXPECT_EQ(u.raw_fragment, S(c, "raw_fragment"));
    EXPECT_EQ(u.String(), S(c, "string"));
    EXPECT_EQ(u.EscapedPath(), S(c, "escaped_path"));
    ASSERT_EQ(u.user.has_value(), !c.at("user").is_null());
    if (u.user) {
      EXPECT_EQ(u.user->username, S(c.at("user"), "username"));
      EXPECT_EQ(u.user->password, S(c.at("user"), "password"));
      EXPECT_EQ(u.user->password_set, c.at("user").at("password_set").get<bool>());
    }
    ++n;
  }
  EXPECT_GT(n, 30);
}

TEST(UrlEscape, MatchesGoEscaping) {
  for (const auto& c : Golden().at("escape")) {
    const std::string in = S(c, "in");
    SCOPED_TRACE("input " + nlohmann::json(in).dump());
    EXPECT_EQ(url::Escape(in, url::Encoding::kPath), S(c, "path"));
    EXPECT_EQ(url::Escape(in, url::Encoding::kPathSegment), S(c, "segment"));
    EXPECT_EQ(url::Escape(in, url::Encoding::kQueryComponent), S(c, "query"));
    auto [out, err] = url::Unescape(in, url::Encoding::kPathSegment);
    if (S(c, "err").empty()) {
      EXPECT_FALSE(err);
      EXPECT_EQ(out, S(c, "unescaped"));
    } else {
      EXPECT_EQ(err.text(), S(c, "err"));
    }
  }
}

// A path built in code (as the Jolokia client builds its request paths)
// writes back with only the bytes that a path may not carry escaped.
TEST(UrlString, WritesBuiltPathEscaped) {
  auto [u, err] = url::Parse("http://127.0.0.1:8778");
  ASSERT_FALSE(err);
  u.path = "/jolokia/read/org.apache.cassandra.metrics:type=Cache,scope=*,name=* \"x\"";
  EXPECT_EQ(u.String(),
            "http://127.0.0.1:8778/jolokia/read/"
            "org.apache.cassandra.metrics:type=Cache,scope=%2A,name=%2A%20%22x%22");
}
}  // namespace
