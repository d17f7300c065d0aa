// The HTTP proxy the environment names for a request, by Go's rules.

#include "agents/net/proxy/http_environment.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace rza::agents::net::proxy {
namespace {

struct Request {
  const char* scheme;
  const char* host;
  uint16_t port;
  const char* want;
};

void Check(const HttpProxyEnv& env, std::initializer_list<Request> requests) {
  HttpProxyFunc f = HttpProxyFromEnv(env);
  for (const Request& r : requests) {
    EXPECT_EQ(f(r.scheme, r.host, r.port), r.want)
        << r.scheme << "://" << r.host << ":" << r.port << " NO_PROXY=" << env.no_proxy;
  }
}

TEST(HttpProxyFromEnv, SchemesAndValueForms) {
  HttpProxyEnv env;
  env.http_proxy = "plain.example:3128";  // no scheme: http
  env.https_proxy = "https://u:p@secure.example:8443";
  Check(env, {
                 {"http", "api.example", 80, "http://plain.example:3128"},
                 {"https", "api.example", 443, "https://u:p@secure.example:8443"},
                 {"ftp", "api.example", 21, ""},
                 // Never for loopback.
                 {"https", "localhost", 443, ""},
                 {"https", "127.0.0.1", 443, ""},
                 {"https", "::1", 443, ""},
             });
  env.https_proxy = "socks5://sock.example:1080";
  env.http_proxy = "";
  Check(env, {
                 {"https", "api.example", 443, "socks5h://sock.example:1080"},
                 {"http", "api.example", 80, ""},
             });
  // A value that parses neither way (a control byte) is ignored.
  env.https_proxy = "proxy\x01:3128";
  Check(env, {{"https", "api.example", 443, ""}});
}

TEST(ProxyURLText, PortsWrittenOut) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://p", "http://p:80"},
      {"http://p:", "http://p:80"},
      {"HTTPS://p", "https://p:443"},
      {"socks5://p", "socks5h://p:1080"},
      {"socks5://p:9050", "socks5h://p:9050"},
      {"http://[::1]", "http://[::1]:80"},
      {"http://u:pw@p", "http://u:pw@p:80"},
      {"http://p:3128/", "http://p:3128/"},
  };
  for (const auto& [in, want] : cases) {
    auto [u, err] = core::url::Parse(in);
    ASSERT_FALSE(err) << in;
    EXPECT_EQ(ProxyURLText(u), want) << in;
  }
}

TEST(HttpProxyFromEnv, NoProxyRules) {
  HttpProxyEnv env;
  env.https_proxy = "http://proxy:3128";
  env.no_proxy =
      "Example.ORG, .sub.example, *.star.example, 10.0.0.0/8, 192.0.2.7, "
      "[2001:db8::1]:8443, ports.example:8080, ,:80";
  const char* p = "http://proxy:3128";
  Check(env, {
                 {"https", "example.org", 443, ""},
                 {"https", "API.example.org", 443, ""},  // no regard to case
                 {"https", "notexample.org", 443, p},
                 {"https", "sub.example", 443, p},  // a leading dot: subdomains only
                 {"https", "a.sub.example", 443, ""},
                 {"https", "star.example", 443, p},
                 {"https", "a.star.example", 443, ""},
                 {"https", "10.20.30.40", 443, ""},
                 {"https", "11.0.0.1", 443, p},
                 {"https", "192.0.2.7", 443, ""},
                 {"https", "2001:db8::1", 8443, ""},
                 {"https", "2001:db8::1", 443, p},
                 {"https", "ports.example", 8080, ""},
                 {"https", "ports.example", 443, p},
             });
  env.no_proxy = "example.org,*";
  Check(env, {{"https", "anything.example", 443, ""}});
}

TEST(HttpProxyFromEnv, CgiIgnoresHttpProxy) {
  HttpProxyEnv env;
  env.http_proxy = "http://proxy:3128";
  env.https_proxy = "http://proxy:3128";
  env.cgi = true;
  Check(env, {{"http", "api.example", 80, ""}, {"https", "api.example", 443, "http://proxy:3128"}});
}

TEST(HttpProxyEnv, UpperCaseFirstEmptyCountsAsUnset) {
  rza::testing::ScopedEnv e;
  e.Set("HTTP_PROXY", "");
  e.Set("http_proxy", "http://lower:1");
  e.Set("HTTPS_PROXY", "http://upper:2");
  e.Set("https_proxy", "http://lower:2");
  e.Set("NO_PROXY", std::nullopt);
  e.Set("no_proxy", "x.example");
  e.Set("REQUEST_METHOD", std::nullopt);
  HttpProxyEnv env = HttpProxyEnv::FromProcess();
  EXPECT_EQ(env.http_proxy, "http://lower:1");
  EXPECT_EQ(env.https_proxy, "http://upper:2");
  EXPECT_EQ(env.no_proxy, "x.example");
  EXPECT_FALSE(env.cgi);
}

}  // namespace
}  // namespace rza::agents::net::proxy
