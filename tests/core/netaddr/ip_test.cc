// Address literals read and written as Go's net package reads and writes
// them, and networks compared as it compares them.

#include "core/netaddr/ip.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/golden.h"

namespace rza::core::netaddr {
namespace {

// Go's net.ParseIP and net.IP.String on the same inputs (gen/main.go;
// regenerate with `(cd gen && go run .) > testdata/ip_golden.json`).
const nlohmann::json& Golden() {
  return rza::testing::Golden("tests/core/netaddr/testdata/ip_golden.json");
}

IP FromHex(const std::string& hex) {
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < 16; ++i)
    b[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return IP::V6(b);
}

TEST(GetIPStr, AsGoParsesAndWritesAddresses) {
  for (const auto& c : Golden()["parse"]) {
    std::string in = c["in"];
    EXPECT_EQ(GetIPStr(in), c["out"].get<std::string>()) << "input '" << in << "'";
  }
}

TEST(FormatIP, Rfc5952AsGoWritesIt) {
  ASSERT_FALSE(Golden()["format"].empty());
  for (const auto& c : Golden()["format"])
    EXPECT_EQ(FormatIP(FromHex(c["hex"])), c["out"].get<std::string>()) << c["hex"];
}

TEST(GetIPStr, Rfc5952WhereInetNtopDiffers) {
  // glibc's inet_ntop writes the first two as "::0.1.0.2" and "::1.2.3.4";
  // RFC 5952 keeps the dotted tail for the IPv4-mapped prefix only.
  EXPECT_EQ(GetIPStr("::1:2"), "::1:2");
  EXPECT_EQ(GetIPStr("::1.2.3.4"), "::102:304");
  EXPECT_EQ(GetIPStr("2001:db8:0:0:1:0:0:1"), "2001:db8::1:0:0:1");     // first of equal runs
  EXPECT_EQ(GetIPStr("1:0:0:2:0:0:0:3"), "1:0:0:2::3");                 // the longer run
  EXPECT_EQ(GetIPStr("2001:db8:0:1:1:1:1:1"), "2001:db8:0:1:1:1:1:1");  // one zero group stays
}

TEST(GetIP, BracketsAndSizes) {
  EXPECT_EQ(GetIP("[10.0.0.1]")->size, 4);
  EXPECT_EQ(GetIP("10.0.0.1")->size, 4);
  EXPECT_EQ(GetIP("::ffff:10.0.0.1")->size, 4);
  EXPECT_EQ(GetIP("[::1]")->size, 16);
  EXPECT_EQ(GetIPStr("[::1]"), "::1");
  const char* none[] = {
      "[10.0.0.1", "10.0.0.1]", "[]",   "1",
      "",          "[1]",       "host", "00000::1"};  // more than four hex digits in a group
  for (const char* s : none) EXPECT_EQ(GetIP(s), std::nullopt) << s;
  EXPECT_EQ(GetIP(std::string_view("1.2.3.4\0x", 9)), std::nullopt);
}

// The two readers differ in brackets only: listen addresses may be written
// in them, URL hosts and bypass lists reach ParseIP without.
TEST(ParseIP, AndGetIPDifferInBracketsOnly) {
  struct Case {
    const char* in;
    bool parse_ip;
    bool get_ip;
  };
  const Case cases[] = {
      {"10.0.0.1", true, true},
      {"::1", true, true},
      {"[10.0.0.1]", false, true},
      {"[::1]", false, true},
      {"[10.0.0.1", false, false},
      {"::1]", false, false},
      {"fe80::1%eth0", false, false},
      {"[fe80::1%eth0]", false, false},
      {"1", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseIP(c.in).has_value(), c.parse_ip) << c.in;
    EXPECT_EQ(GetIP(c.in).has_value(), c.get_ip) << c.in;
  }
  EXPECT_EQ(ParseIP(std::string_view("1.2.3.4\0x", 9)), std::nullopt);
}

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

TEST(IP, To16MapsIPv4) {
  EXPECT_EQ(FormatIP(IP::V6(ParseIP("10.0.0.1")->To16())), "10.0.0.1");
  const std::array<uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
  EXPECT_EQ(ParseIP("10.0.0.1")->To16(), mapped);
  EXPECT_EQ(ParseIP("2001:db8::7")->To16(), ParseIP("2001:db8::7")->bytes);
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
}  // namespace rza::core::netaddr
