// Address literals and networks compare as Go's net package compares them.

#include "agents/net/proxy/ip.h"

#include <gtest/gtest.h>

namespace rza::agents::net::proxy {
namespace {

TEST(ParseIP, LiteralsOnly) {
  for (const char* ok : {"127.0.0.1", "::1", "::ffff:10.0.0.1", "2001:db8::7", "0.0.0.0"}) {
    EXPECT_TRUE(ParseIP(ok)) << ok;
  }
  // Brackets, zones, ports, leading zeros and names are not literals.
  for (const char* no : {"[::1]", "fe80::1%eth0", "127.0.0.1:80", "010.0.0.1", "localhost", "",
                         "1.2.3", "1.2.3.256"}) {
    EXPECT_FALSE(ParseIP(no)) << no;
  }
  EXPECT_EQ(*ParseIP("::ffff:10.0.0.1"), *ParseIP("10.0.0.1"));
  EXPECT_TRUE(ParseIP("::ffff:10.0.0.1")->Is4());
  EXPECT_FALSE(ParseIP("::1")->Is4());
}

TEST(ParseCIDR, Contains) {
  struct Case {
    const char* net;
    const char* ip;
    bool in;
  };
  const Case cases[] = {
      {"127.0.0.0/8", "127.1.2.3", true},
      {"127.0.0.0/8", "::ffff:127.0.0.9", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"10.1.2.3/16", "10.1.200.1", true},  // host bits are dropped
      {"10.1.2.3/16", "10.2.0.1", false},
      {"192.0.2.7/32", "192.0.2.7", true},
      {"192.0.2.7/32", "192.0.2.8", false},
      {"0.0.0.0/0", "203.0.113.5", true},
      {"0.0.0.0/0", "::1", false},
      {"::/0", "2001:db8::1", true},
      {"::/0", "10.0.0.1", false},  // IPv4 addresses are not in IPv6 networks
      {"::ffff:0:0/96", "10.0.0.1", true},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
  };
  for (const Case& c : cases) {
    auto net = ParseCIDR(c.net);
    ASSERT_TRUE(net) << c.net;
    EXPECT_EQ(net->Contains(*ParseIP(c.ip)), c.in) << c.net << " " << c.ip;
  }
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0", "x/8", "10.0.0.0/+8",
                          "10.0.0.0/8/8", "10.0.0.0/1234"}) {
    EXPECT_FALSE(ParseCIDR(bad)) << bad;
  }
}

}  // namespace
}  // namespace rza::agents::net::proxy
