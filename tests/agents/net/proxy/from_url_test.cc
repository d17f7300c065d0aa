// Dialers from a proxy URL and from the environment's SOCKS variables.

#include <gtest/gtest.h>

#include "agents/net/proxy/per_host.h"
#include "agents/net/proxy/proxy.h"
#include "agents/net/proxy/recording_dialer.h"
#include "agents/net/proxy/socks5.h"
#include "support/scoped_env.h"

namespace rza::agents::net::proxy {
namespace {

core::errors::Result<std::shared_ptr<core::net::Dialer>> FromText(
    const std::string& text, std::shared_ptr<core::net::Dialer> forward) {
  auto [u, err] = core::url::Parse(text);
  EXPECT_FALSE(err) << text << ": " << err.text();
  return FromURL(&u, std::move(forward));
}

TEST(FromURL, Errors) {
  auto fwd = std::make_shared<RecordingDialer>();
  EXPECT_EQ(FromURL(nullptr, fwd).err.text(), "proxy: invalid URL");
  const std::pair<const char*, const char*> cases[] = {
      {"socks5:///path", "proxy: invalid URL"},
      {"//host:1080", "proxy: invalid URL"},
      {"socks5://host:0", "proxy: invalid port in host:0"},
      {"socks5://host:70000", "proxy: invalid port in host:70000"},
      {"socks5://user:secret@host:0", "proxy: invalid port in host:0"},
      {"socks5://host:", "proxy: invalid Host host:"},
      {"socks5://::1", "proxy: invalid Host ::1"},
      {"http://host:3128", "proxy: unknown scheme: http"},
      {"ftp://host", "proxy: unknown scheme: ftp"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(FromText(text, fwd).err.text(), want) << text;
  }
  EXPECT_TRUE(fwd->dialled.empty());
}

TEST(FromURL, Socks5WithDefaultPortAndCredentials) {
  struct Case {
    const char* url;
    const char* proxy_addr;
  };
  const Case cases[] = {
      {"socks://127.0.0.1", "127.0.0.1:1080"},
      {"socks5://proxy.example:9050", "proxy.example:9050"},
      {"SOCKS5://[::1]", "[::1]:1080"},
      {"socks5://u:p@[2001:db8::1]:1081", "[2001:db8::1]:1081"},
  };
  for (const Case& c : cases) {
    auto fwd = std::make_shared<RecordingDialer>();
    auto [d, err] = FromText(c.url, fwd);
    ASSERT_FALSE(err) << c.url << ": " << err.text();
    auto* socks = dynamic_cast<Socks5*>(d.get());
    ASSERT_NE(socks, nullptr) << c.url;
    EXPECT_EQ(socks->addr(), c.proxy_addr);
    // The proxy, not the destination, is what the forward dialer reaches.
    (void)d->Dial("tcp", "api.example:443", {});
    EXPECT_EQ(fwd->dialled, std::vector<std::string>{c.proxy_addr}) << c.url;
  }
}

class FromEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
      env_.Set(v, std::nullopt);
    saved_direct_ = Direct();
    SetDirect(direct_);
  }
  void TearDown() override { SetDirect(saved_direct_); }

  // Where a dial of `dest` went: the address the direct dialer was asked for.
  std::string Via(core::net::Dialer& d, const std::string& dest) {
    direct_->dialled.clear();
    (void)d.Dial("tcp", dest, {});  // only where it went counts
    return direct_->dialled.empty() ? "" : direct_->dialled.back();
  }

  rza::testing::ScopedEnv env_;
  std::shared_ptr<RecordingDialer> direct_ = std::make_shared<RecordingDialer>();
  std::shared_ptr<core::net::Dialer> saved_direct_;
};

TEST_F(FromEnvironmentTest, NoneSetGivesTheDirectDialerItself) {
  EXPECT_EQ(FromEnvironment(), direct_);
  env_.Set("SOCKS_SERVER", "");
  env_.Set("NO_PROXY", "example.org");
  EXPECT_EQ(FromEnvironment(), direct_);
  // Values that make no SOCKS dialer are skipped, silently.
  env_.Set("SOCKS_SERVER", "http://proxy:3128");
  env_.Set("ALL_PROXY", "socks5://host:0");
  env_.Set("all_proxy", "socks5://bad host");
  EXPECT_EQ(FromEnvironment(), direct_);
}

TEST_F(FromEnvironmentTest, FirstUsableVariableWins) {
  env_.Set("SOCKS_SERVER", "socks5://host:99999");
  env_.Set("ALL_PROXY", "10.0.0.1");
  env_.Set("all_proxy", "socks5://127.0.0.9:1080");
  auto d = FromEnvironment();
  ASSERT_NE(dynamic_cast<Socks5*>(d.get()), nullptr);
  // A bare address is a SOCKS5 proxy on port 1080.
  EXPECT_EQ(Via(*d, "db.example:443"), "10.0.0.1:1080");

  env_.Set("SOCKS_SERVER", "proxy.example:1085");
  EXPECT_EQ(Via(*FromEnvironment(), "db.example:443"), "proxy.example:1085");
}

TEST_F(FromEnvironmentTest, BypassList) {
  env_.Set("ALL_PROXY", "socks5://10.0.0.1:1080");
  env_.Set("NO_PROXY", "localhost, 127.0.0.0/8,*.internal.example, 192.0.2.7");
  auto d = FromEnvironment();
  ASSERT_NE(dynamic_cast<PerHost*>(d.get()), nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"localhost:80", "localhost:80"},
      {"127.1.2.3:80", "127.1.2.3:80"},
      {"db.internal.example:5432", "db.internal.example:5432"},
      {"internal.example:80", "internal.example:80"},
      {"192.0.2.7:80", "192.0.2.7:80"},
      {"db.other.example:80", "10.0.0.1:1080"},
      {"LOCALHOST:80", "10.0.0.1:1080"},
  };
  for (const auto& [dest, via] : cases) EXPECT_EQ(Via(*d, dest), via) << dest;

  // no_proxy when NO_PROXY is empty.
  env_.Set("NO_PROXY", "");
  env_.Set("no_proxy", "*.lan");
  auto d2 = FromEnvironment();
  EXPECT_EQ(Via(*d2, "printer.lan:631"), "printer.lan:631");
  EXPECT_EQ(Via(*d2, "localhost:80"), "10.0.0.1:1080");
}

}  // namespace
}  // namespace rza::agents::net::proxy
