// Reading request and proxy URLs through libcurl's parser, and the cache of
// what was read.

#include "core/http/curl_target.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace http = rza::core::http;

namespace {

struct TargetCase {
  std::string url;
  std::string scheme;
  std::string host;
  uint32_t port;
  std::string origin_form;
};

void ExpectTarget(const TargetCase& c, const rza::core::errors::Result<http::Target>& got) {
  SCOPED_TRACE(c.url);
  ASSERT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.value.scheme, c.scheme);
  EXPECT_EQ(got.value.host, c.host);
  EXPECT_EQ(got.value.port, c.port);
  EXPECT_EQ(got.value.origin_form, c.origin_form);
}

// The origin form is what goes on the request line, so it must be what
// libcurl itself would write there.
TEST(ParseTarget, ReadsTheURLAsLibcurlDoes) {
  const TargetCase cases[] = {
      // A lone "?" is kept: some servers tell it apart from none.
      {"http://127.0.0.1:8778/jolokia/version?", "http", "127.0.0.1", 8778, "/jolokia/version?"},
      {"http://127.0.0.1:8778/jolokia/read/a:b=c?ignoreErrors=true", "http", "127.0.0.1", 8778,
       "/jolokia/read/a:b=c?ignoreErrors=true"},
      {"https://api.example.invalid/v2/agents", "https", "api.example.invalid", 443, "/v2/agents"},
      {"http://example.invalid", "http", "example.invalid", 80, "/"},
      {"http://[::1]:8080/x?a=b", "http", "[::1]", 8080, "/x?a=b"},
      {"HTTP://Example.Invalid/A", "http", "Example.Invalid", 80, "/A"},
      {"http://h.invalid/a%20b", "http", "h.invalid", 80, "/a%20b"},
      {"http://h.invalid/\xc3\xa4", "http", "h.invalid", 80, "/%c3%a4"},
      // Credentials and a fragment never reach the request line.
      {"http://user:secret@h.invalid/x#part", "http", "h.invalid", 80, "/x"},
  };
  for (const auto& c : cases) ExpectTarget(c, http::ParseTarget(c.url));
}

TEST(ParseTarget, RefusesWhatIsNotAnHttpURL) {
  EXPECT_EQ(http::ParseTarget("ftp://127.0.0.1/x").err.text(),
            "unsupported protocol scheme \"ftp\"");
  // libcurl's own words for the rest, schemes it does not know included.
  for (const char* bad : {"", "not a url", "127.0.0.1:8778/x", "socks5://127.0.0.1:1080",
                          "http://h.invalid/a b", "http://h.invalid:99999/"}) {
    EXPECT_TRUE(http::ParseTarget(bad).err) << bad;
  }
}

TEST(ParseProxyTarget, TakesLibcurlsDefaultPorts) {
  const TargetCase cases[] = {
      {"http://proxy.invalid:3128", "http", "proxy.invalid", 3128, "/"},
      {"http://proxy.invalid", "http", "proxy.invalid", 1080, "/"},
      {"https://proxy.invalid", "https", "proxy.invalid", 443, "/"},
      {"socks5://proxy.invalid", "socks5", "proxy.invalid", 1080, "/"},
      {"socks5h://user:pw@[::1]", "socks5h", "[::1]", 1080, "/"},
  };
  for (const auto& c : cases) ExpectTarget(c, http::ParseProxyTarget(c.url));
  EXPECT_TRUE(http::ParseProxyTarget("proxy.invalid:3128").err);
}

// More distinct URLs than the cache keeps, each asked for several times from
// several threads: every answer is the parser's, kept or not, and an error
// stays an error.
TEST(TargetCache, AnswersAsTheParserDoesAcrossItsBound) {
  std::vector<TargetCase> urls;
  for (uint32_t i = 0; i < 150; ++i) {
    std::string path = "/jolokia/read/m" + std::to_string(i) + "?";
    urls.push_back({"http://127.0.0.1:" + std::to_string(8000 + i) + path, "http", "127.0.0.1",
                    8000 + i, path});
  }
  http::TargetCache cache;
  auto ask_all = [&] {
    for (int round = 0; round < 3; ++round) {
      for (const auto& c : urls) {
        ExpectTarget(c, cache.Parse(c.url));
        EXPECT_EQ(cache.Parse("ftp://127.0.0.1/x").err.text(),
                  "unsupported protocol scheme \"ftp\"");
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back(ask_all);
  for (auto& t : threads) t.join();
}

}  // namespace
