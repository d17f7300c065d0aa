// The Jolokia base URL: its checks with their exact texts, and the masking
// of passwords wherever the URL is shown.

#include "agents/metricagent/jolokia_url.h"

#include <gtest/gtest.h>

#include <string>

namespace ma = rza::agents::metricagent;

namespace {

struct Case {
  std::string in;
  std::string err;  // empty: accepted
};

TEST(ParseURL, ChecksInOrderWithTheirTexts) {
  const Case cases[] = {
      {"http://127.0.0.1:8778", ""},
      {"http://127.0.0.1:65534", ""},
      {"https://db.example:1", ""},
      {"HTTP://127.0.0.1:8778", ""},   // the parser lower-cases the scheme
      {"http://127.0.0.1:8778?", ""},  // a lone "?" is an empty query
      {"http://127.0.0.1:8778#", ""},
      {"http://[::1]:8778", ""},
      {"http://127.0.0.1:00080", ""},
      {"http://127.0.0.1:8778/", "invalid Joolokia URL: \"http://127.0.0.1:8778/\""},
      {"http://127.0.0.1", "invalid Joolokia URL: \"http://127.0.0.1\""},
      {"http://[::1]", "invalid Joolokia URL: \"http://[::1]\""},
      {"http://:8778", "invalid Joolokia URL: \"http://:8778\""},
      {"http://127.0.0.1:", "invalid Joolokia URL: \"http://127.0.0.1:\""},
      {"ftp://127.0.0.1:21", "invalid Joolokia URL: \"ftp://127.0.0.1:21\""},
      {"http://127.0.0.1:8778?a=1", "invalid Joolokia URL: \"http://127.0.0.1:8778?a=1\""},
      {"http://127.0.0.1:8778#top", "invalid Joolokia URL: \"http://127.0.0.1:8778#top\""},
      {"http:///x", "invalid Joolokia URL: \"http:///x\""},
      {"", "invalid Joolokia URL: \"\""},
      {"http://127.0.0.1:0", "invalid Joolokia URL [port]: \"http://127.0.0.1:0\""},
      {"http://127.0.0.1:65535", "invalid Joolokia URL [port]: \"http://127.0.0.1:65535\""},
      {"http://127.0.0.1:65536", "invalid Joolokia URL [port]: \"http://127.0.0.1:65536\""},
      {"http://127.0.0.1:99999999999999999999",
       "invalid Joolokia URL [port]: \"http://127.0.0.1:99999999999999999999\""},
      {"localhost:8778", "\"localhost:8778\" is not an URL: <nil>"},
      {"127.0.0.1:8778",
       "\"127.0.0.1:8778\" is not an URL: parse \"127.0.0.1:8778\": first path segment in URL "
       "cannot contain colon"},
      {"http://h:port",
       "\"http://h:port\" is not an URL: parse \"http://h:port\": invalid port \":port\" after "
       "host"},
      {"http://h\t:1",
       "\"http://h\\t:1\" is not an URL: parse \"http://h\\t:1\": net/url: invalid control "
       "character in URL"},
      // Passwords, masked wherever the input is quoted.
      {"http://user:s3cret@127.0.0.1:8778", ""},
      {"http://user:s3cret@127.0.0.1:8778/",
       "invalid Joolokia URL: \"http://user:....@127.0.0.1:8778/\""},
      {"http://user:@127.0.0.1:0", "invalid Joolokia URL [port]: \"http://user:...@127.0.0.1:0\""},
      {"http://user@127.0.0.1", "invalid Joolokia URL: \"http://user@127.0.0.1\""},
      {"http://user:s3cret@h:port",
       "\"http://user:....@h:port\" is not an URL: parse \"http://user:....@h:port\": invalid "
       "port \":port\" after host"},
      // Passwords that break the parse themselves: no part of them shows.
      {"http://user:s3%zzcret@h:1",
       "\"http://user:....@h:1\" is not an URL: parse \"http://user:....@h:1\": net/url: "
       "invalid userinfo"},
      {"http://user:s3/cret@h:1",
       "\"http://user:....@h:1\" is not an URL: parse \"http://user:....@h:1\": net/url: "
       "invalid userinfo"},
      {"http://user:s3cret#x@h:1",
       "\"http://user:....@h:1\" is not an URL: parse \"http://user:....@h:1\": net/url: "
       "invalid userinfo"},
      {"user:s3cret@127.0.0.1:8778", "\"user:....@127.0.0.1:8778\" is not an URL: <nil>"},
  };
  for (const auto& c : cases) {
    auto [u, err] = ma::ParseURL(c.in);
    EXPECT_EQ(err.text(), c.err.empty() ? "<nil>" : c.err) << c.in;
    EXPECT_EQ(err.text().find("s3"), std::string::npos) << c.in;
  }
}

TEST(UrlMaskPassword, MasksOnlyAPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:s3cret@127.0.0.1:8778", "http://user:....@127.0.0.1:8778"},
      {"http://user:@127.0.0.1:8778", "http://user:...@127.0.0.1:8778"},
      {"http://user@127.0.0.1:8778", "http://user@127.0.0.1:8778"},
      {"http://127.0.0.1:8778", "http://127.0.0.1:8778"},
      {"HTTP://us%40er:p%40ss@127.0.0.1:8778?", "http://us%40er:....@127.0.0.1:8778?"},
  };
  for (const auto& [in, want] : cases) {
    auto [u, err] = ma::ParseURL(in);
    ASSERT_FALSE(err) << in << ": " << err.text();
    EXPECT_EQ(ma::UrlMaskPassword(u), want);
  }
  // The caller's URL keeps its password.
  auto [u, err] = ma::ParseURL("http://user:s3cret@127.0.0.1:8778");
  ma::UrlMaskPassword(u);
  EXPECT_EQ(u.user->password, "s3cret");
}

TEST(MaskPasswordInText, MasksAnythingThatLooksLikeOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://u:p@h:1", "http://u:....@h:1"},
      {"http://u:@h:1", "http://u:...@h:1"},
      {"http://u@h:1", "http://u@h:1"},
      {"http://h:1", "http://h:1"},
      {"//u:p@h", "//u:....@h"},
      {"u:p@h:1", "u:....@h:1"},
      {"http://u:p/q@h:1/x", "http://u:....@h:1/x"},
      {"http://h:1/a@b", "http://h:....@b"},  // more than needed, never less
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ma::MaskPasswordInText(in), want) << in;
}

}  // namespace
