// The per-host chooser: which dialer each destination goes to.

#include "agents/net/proxy/per_host.h"

#include <gtest/gtest.h>

#include "agents/net/proxy/recording_dialer.h"
#include "agents/net/proxy/tcp_dialer.h"

namespace rza::agents::net::proxy {
namespace {

class PerHostTest : public ::testing::Test {
 protected:
  // "proxy" or "direct" for a host.
  std::string Route(PerHost& p, std::string_view host) {
    core::net::Dialer* d = &p.DialerForHost(host);
    return d == def_.get() ? "proxy" : d == bypass_.get() ? "direct" : "?";
  }
  std::shared_ptr<RecordingDialer> def_ = std::make_shared<RecordingDialer>();
  std::shared_ptr<RecordingDialer> bypass_ = std::make_shared<RecordingDialer>();
};

TEST_F(PerHostTest, BypassList) {
  PerHost p(def_, bypass_);
  p.AddFromString("localhost, 127.0.0.0/8,*.internal.example, 192.0.2.7");
  const std::pair<const char*, const char*> cases[] = {
      {"localhost", "direct"},
      {"127.1.2.3", "direct"},
      {"::ffff:127.0.0.1", "direct"},
      {"db.internal.example", "direct"},
      {"internal.example", "direct"},
      {"a.b.internal.example", "direct"},
      {"192.0.2.7", "direct"},
      {"192.0.2.8", "proxy"},
      {"db.other.example", "proxy"},
      {"xinternal.example", "proxy"},
      // Names are compared byte for byte.
      {"LOCALHOST", "proxy"},
      {"DB.INTERNAL.EXAMPLE", "proxy"},
      // A literal is never matched against names, nor a name resolved.
      {"::1", "proxy"},
      {"ip6-localhost", "proxy"},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(Route(p, host), want) << host;
}

TEST_F(PerHostTest, ItemForms) {
  PerHost p(def_, bypass_);
  // Blanks and empty items, a bad network (dropped), a final dot on a zone
  // and on a name, a zone given without its star, IPv6 forms.
  p.AddFromString(
      " , 10.0.0.0/33 ,*.zone.example., host.example., .dotted.example, ::1, "
      "2001:db8::/32,\tfoo ,");
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.1", "proxy"},
      {"a.zone.example", "direct"},
      {"zone.example", "direct"},
      {"host.example", "direct"},
      {"host.example.", "proxy"},
      {"a.host.example", "proxy"},
      // Not a zone: a name that begins with a dot.
      {".dotted.example", "direct"},
      {"a.dotted.example", "proxy"},
      {"::1", "direct"},
      {"2001:db8:1::5", "direct"},
      {"foo", "direct"},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(Route(p, host), want) << host;
}

TEST(PerHostTunnels, TheBypassListDecidesPerHost) {
  // The default one tunnels (as a SOCKS5 client does), the bypass is a plain dialer.
  PerHost p(std::make_shared<RecordingDialer>(), std::make_shared<TcpDialer>());
  p.AddFromString("*.lan, 10.0.0.0/8");
  const std::pair<const char*, bool> cases[] = {
      {"db.example.org", true},
      {"printer.lan", false},
      {"10.1.2.3", false},
      {"192.0.2.1", true},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(p.Tunnels(host), want) << host;
}

TEST_F(PerHostTest, DialsTheWholeAddressThroughTheChoice) {
  PerHost p(def_, bypass_);
  p.AddFromString("*.lan");
  // Where each dial went is what counts, not its outcome.
  (void)p.Dial("tcp", "printer.lan:631", {});
  (void)p.Dial("tcp", "[2001:db8::1]:443", {});
  auto [c, err] = p.Dial("tcp", "no-port", {});
  EXPECT_EQ(err.text(), "address no-port: missing port in address");
  EXPECT_EQ(bypass_->dialled, std::vector<std::string>{"printer.lan:631"});
  EXPECT_EQ(def_->dialled, std::vector<std::string>{"[2001:db8::1]:443"});
}

}  // namespace
}  // namespace rza::agents::net::proxy
