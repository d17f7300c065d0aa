// The proxy setting's choices and errors; no error text shows a password.

#include "agents/common/proxy_choice.h"

#include <gtest/gtest.h>

#include "agents/net/proxy/dialer.h"
#include "agents/net/proxy/per_host.h"
#include "agents/net/proxy/socks5.h"
#include "agents/net/proxy/tcp_dialer.h"
#include "support/scoped_env.h"

namespace rza::agents::common {
namespace {

namespace proxy = net::proxy;

class ProxyChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v :
         {"SOCKS_SERVER", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "HTTP_PROXY",
          "http_proxy", "HTTPS_PROXY", "https_proxy", "REQUEST_METHOD"}) {
      env_.Set(v, std::nullopt);
    }
    saved_ = proxy::Direct();
    proxy::SetDirect(direct_);
  }
  void TearDown() override { proxy::SetDirect(saved_); }

  rza::testing::ScopedEnv env_;
  std::shared_ptr<core::net::Dialer> direct_ = std::make_shared<proxy::TcpDialer>();
  std::shared_ptr<core::net::Dialer> saved_;
};

TEST_F(ProxyChoiceTest, EmptyIgnoresTheEnvironment) {
  env_.Set("HTTPS_PROXY", "http://proxy:3128");
  env_.Set("SOCKS_SERVER", "socks5://proxy:1080");
  auto [c, err] = ChooseProxy("", direct_);
  ASSERT_FALSE(err);
  EXPECT_FALSE(c.http_proxy);
  EXPECT_EQ(c.dialer, direct_);
}

TEST_F(ProxyChoiceTest, AutoWithoutSocksUsesTheHttpVariables) {
  env_.Set("HTTPS_PROXY", "http://proxy:3128");
  env_.Set("NO_PROXY", "internal.example");
  auto [c, err] = ChooseProxy("auto", direct_);
  ASSERT_FALSE(err);
  EXPECT_EQ(c.dialer, direct_);
  ASSERT_TRUE(c.http_proxy);
  EXPECT_EQ(c.http_proxy("https", "api.example", 443), "http://proxy:3128");
  EXPECT_EQ(c.http_proxy("https", "db.internal.example", 443), "");
  EXPECT_EQ(c.http_proxy("http", "api.example", 80), "");
}

TEST_F(ProxyChoiceTest, AutoWithSocksIgnoresTheHttpVariables) {
  env_.Set("HTTPS_PROXY", "http://proxy:3128");
  env_.Set("SOCKS_SERVER", "socks5://socks.example:1081");
  auto [c, err] = ChooseProxy("auto", direct_);
  ASSERT_FALSE(err);
  EXPECT_FALSE(c.http_proxy);
  auto* socks = dynamic_cast<proxy::Socks5*>(c.dialer.get());
  ASSERT_NE(socks, nullptr);
  EXPECT_EQ(socks->addr(), "socks.example:1081");

  env_.Set("NO_PROXY", "*.lan");
  auto [c2, err2] = ChooseProxy("auto", direct_);
  EXPECT_NE(dynamic_cast<proxy::PerHost*>(c2.dialer.get()), nullptr);
}

TEST_F(ProxyChoiceTest, FixedProxies) {
  auto [h, herr] = ChooseProxy("HTTP://user:pw@proxy.example:3128", direct_);
  ASSERT_FALSE(herr);
  EXPECT_EQ(h.dialer, direct_);
  EXPECT_EQ(h.http_proxy("https", "api.example", 443), "http://user:pw@proxy.example:3128");
  EXPECT_EQ(h.http_proxy("http", "other.example", 8080), "http://user:pw@proxy.example:3128");

  auto [s, serr] = ChooseProxy("socks://10.1.2.3", direct_);
  ASSERT_FALSE(serr);
  EXPECT_FALSE(s.http_proxy);
  auto* socks = dynamic_cast<proxy::Socks5*>(s.dialer.get());
  ASSERT_NE(socks, nullptr);
  EXPECT_EQ(socks->addr(), "10.1.2.3:1080");
}

TEST_F(ProxyChoiceTest, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://proxy:21", "unknown scheme ftp"},
      {"10.0.0.1:3128", "unknown scheme "},
      {"10.0.0.1", "unknown scheme "},
      {":3128", "unknown scheme "},
      {"proxy.example:3128", "unknown scheme proxy.example"},
      {"socks5://proxy:0", "proxy: invalid port in proxy:0"},
      {"socks5://user:s3cret@proxy:0", "proxy: invalid port in proxy:0"},
      {"http://user:s3cret@proxy:x",
       "parse \"http://user:....@proxy:x\": invalid port \":x\" after host"},
      // A password that itself breaks the URL is not shown in part either.
      {"http://user:s3%zzcret@proxy:1",
       "parse \"http://user:....@proxy:1\": net/url: invalid userinfo"},
      {"socks5://user:s3cret@proxy host",
       "parse \"socks5://user:....@proxy host\": invalid character \" \" in host name"},
  };
  for (const auto& [text, want] : cases) {
    auto [c, err] = ChooseProxy(text, direct_);
    EXPECT_EQ(err.text(), want) << text;
    EXPECT_EQ(err.text().find("s3"), std::string::npos);
    EXPECT_FALSE(c.dialer);
  }
}

}  // namespace
}  // namespace rza::agents::common
