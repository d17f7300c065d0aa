// Listen addresses in their canonical form, and the two splits behind it.

#include "core/netaddr/bind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "core/netaddr/ip.h"
#include "core/netaddr/netaddr.h"

namespace rza::core::netaddr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What a split gave: "host|port", or "none".
std::string Shown(const std::optional<HostPort>& hp) {
  // The bar keeps an empty port visible, so a split that gives "::1" and "" shows as "::1|" and
  // not as a refusal.
  if (!hp) return "none";
  return std::string(hp->host) + "|" + std::string(hp->port);
}

// The address split behind GetBindStr: the forms a listen address is written
// in, parts not yet checked.
TEST(SplitBindAddress, WhereTheAddressAndThePortStand) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:9042", "127.0.0.1|9042"},
      {"127.0.0.1:0080", "127.0.0.1|0080"},
      {"[::1]:7199", "::1|7199"},
      {"::1:7199", "::1|7199"},  // no brackets: the port follows the last colon
      {"[0:0:0:0:0:0:0:1]:80", "0:0:0:0:0:0:0:1|80"},
      {"[::ffff:10.0.0.1]:80", "::ffff:10.0.0.1|80"},
      {"0:9042", "::|9042"},  // all IPv6 addresses
      {"0.0.0.0:9042", "0.0.0.0|9042"},
      {"localhost:9042", "localhost|9042"},  // seven characters or more: GetIP refuses it
      {"1.2.3.4:+80", "1.2.3.4|+80"},        // ParseBindPort refuses it
      {"::1:", "::1|"},
      {"1.2.3.4:", "none"},
      {":9042", "none"},
      {"1.2.3.4", "none"},
      {"[::1]9042", "none"},
      {"[::1]:", "none"},
      {"[:]:80", "none"},
      {"[::1]:80]:81", "none"},
      {"0:", "none"},
      {"a:1", "none"},
      {"1:2", "none"},
      {"", "none"},
  };
  // Streaming the input names which case failed, since all the cases share one assertion.
  for (const auto& [in, want] : cases) EXPECT_EQ(Shown(SplitBindAddress(in)), want) << in;
}

// The host-name split of GetOrResolveBindStr: stricter than Go's.
TEST(SplitHostNamePort, OneColonAndNoSeparators) {
  // Exactly one colon, with a non-empty host on its left and a non-empty port on its right.
  // Separators such as "!", ",", "@", a space or brackets refuse the text, so IPv6 literals never
  // pass. The port text is not checked here: "host:x" splits.
  const std::pair<const char*, const char*> cases[] = {
      {"db:9042", "db|9042"},
      {"localhost:9042", "localhost|9042"},
      {"10.0.0.1:80", "10.0.0.1|80"},
      {"host:x", "host|x"},  // ParseBindPort refuses it
      {"db!host:1", "none"},
      {"host:1,2", "none"},
      {"host", "none"},
      {"host:", "none"},
      {":1", "none"},
      {"host:1:2", "none"},
      {"a b:1", "none"},
      {"u@host:1", "none"},
      {"[host]:1", "none"},
      {"[::1]:80", "none"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Shown(SplitHostNamePort(in)), want) << in;
}

// Decimal digits only, with any number of leading zeros, up to 65535. Twenty nines would overflow,
// and they are refused rather than wrapped. Signs, spaces and hex prefixes are refused as well.
TEST(ParseBindPort, DigitsOnlyUpTo65535) {
  EXPECT_EQ(ParseBindPort("0"), 0);
  EXPECT_EQ(ParseBindPort("0080"), 80);
  EXPECT_EQ(ParseBindPort("65535"), 65535);
  EXPECT_EQ(ParseBindPort("000000000009042"), 9042);
  for (const char* bad : {"", "65536", "+80", "-1", " 80", "80 ", "0x50", "99999999999999999999"})
    EXPECT_EQ(ParseBindPort(bad), std::nullopt) << bad;
}

// Canonical output drops the port's leading zeros and writes IPv6 bracketed, lower-case and
// shortened. IPv4-mapped and bracketed IPv4 come out as plain IPv4. For example,
// "2001:db8::1:000000000009042" is cut at its last colon, which gives host 2001:db8::1 and port
// 9042, so the result is "[2001:db8::1]:9042".
TEST(GetBindStr, Canonical) {
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:9042", "127.0.0.1:9042"},
      {"127.0.0.1:0080", "127.0.0.1:80"},
      {"[::1]:7199", "[::1]:7199"},
      {"::1:7199", "[::1]:7199"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {"[::ffff:10.0.0.1]:80", "10.0.0.1:80"},
      {"::ffff:10.0.0.1:80", "10.0.0.1:80"},
      {"0:9042", "[::]:9042"},
      {"0.0.0.0:9042", "0.0.0.0:9042"},
      {"[10.0.0.1]:1", "10.0.0.1:1"},
      {"1.2.3.4:0", "1.2.3.4:0"},
      {"1.2.3.4:65535", "1.2.3.4:65535"},
      {"[2001:DB8:0:0:1:0:0:1]:9042", "[2001:db8::1:0:0:1]:9042"},
      {"2001:db8::1:000000000009042", "[2001:db8::1]:9042"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GetBindStr(in), want) << in;
}

// An empty string is the refusal. Names, out-of-range or signed ports, stray spaces, unbalanced
// brackets and a zone index all land here.
TEST(GetBindStr, NotAccepted) {
  const char* cases[] = {
      "localhost:9042",
      "1.2.3.4:65536",
      "1.2.3.4:",
      ":9042",
      "1.2.3.4",
      "[::1]9042",
      "[::1]:",
      "1.2.3.4:+80",
      "0:",
      "a:1",
      "1.2.3.4:-1",
      "1.2.3.4: 80",
      "1.2.3.4:99999999999999999999",
      "[::1]:80]:81",
      "[:]:80",
      "1:2",
      "",
      "[]:",
      "::1:",
      "0:x",
      "1.2.3.4:80 ",
      "fe80::1%eth0:80",
  };
  for (const char* s : cases) EXPECT_EQ(GetBindStr(s), "") << s;
}

// Answers from a table instead of the system resolver.
struct FakeResolver {
  // Maps each name to the addresses it answers with. Every asked name is recorded, so a test can
  // show that no lookup happened.
  std::map<std::string, std::vector<HostAddr>> hosts;
  mutable std::vector<std::string> asked;
  rza::core::errors::Result<std::vector<HostAddr>> operator()(const std::string& h) const {
    asked.push_back(h);
    auto it = hosts.find(h);
    // An unknown name fails with the system resolver's "no such host" wording and no addresses.
    if (it == hosts.end()) return {{}, rza::core::errors::New("lookup " + h + ": no such host")};
    return {it->second, {}};
  }
};

// The text must be a literal that GetIP accepts, because the result is dereferenced. The scope
// stands for the address's zone and is 0 unless given.
HostAddr Addr(const char* text, uint32_t scope = 0) { return {*GetIP(text), scope}; }

TEST(GetOrResolveBindStr, LiteralAddressNeedsNoLookup) {
  FakeResolver r;
  // std::cref hands over the resolver by reference, so the names it records stay visible in r
  // afterwards.
  EXPECT_THAT(GetOrResolveBindStr("10.1.2.3:9042", std::cref(r)), ElementsAre("10.1.2.3:9042"));
  EXPECT_THAT(GetOrResolveBindStr("[::1]:080", std::cref(r)), ElementsAre("[::1]:80"));
  EXPECT_THAT(r.asked, IsEmpty());
}

TEST(GetOrResolveBindStr, OneTextPerResolvedAddressInOrder) {
  FakeResolver r;
  r.hosts["db"] = {Addr("10.0.0.2"), Addr("2001:db8::1"), Addr("10.0.0.2"),
                   Addr("fe80::1", 2),  // link-local with a zone: skipped
                   Addr("::ffff:10.0.0.3")};
  EXPECT_THAT(GetOrResolveBindStr("db:09042", std::cref(r)),
              ElementsAre("10.0.0.2:9042", "[2001:db8::1]:9042", "10.0.0.2:9042", "10.0.0.3:9042"));
  r.hosts["empty"] = {};
  // An empty answer and a failed lookup look the same to the caller: both give no texts.
  EXPECT_THAT(GetOrResolveBindStr("empty:1", std::cref(r)), IsEmpty());
  EXPECT_THAT(GetOrResolveBindStr("missing:1", std::cref(r)), IsEmpty());
}

TEST(GetOrResolveBindStr, RefusedBeforeAnyLookup) {
  FakeResolver r;
  r.hosts["host"] = {Addr("10.0.0.2")};
  const char* cases[] = {"db!host:1", "host:1,2", "host",       "host:", ":1",       "host:1:2",
                         "host:x",    "host:-1",  "host:65536", "a b:1", "u@host:1", "[host]:1"};
  for (const char* s : cases) EXPECT_THAT(GetOrResolveBindStr(s, std::cref(r)), IsEmpty()) << s;
  // Every refusal happened in the split or the port check, before the resolver was ever called.
  EXPECT_THAT(r.asked, IsEmpty());
}

// The system resolver, through the hosts file: localhost is 127.0.0.1 on
// every host this runs on. Each address the resolver knows comes once, not
// once per socket kind.
TEST(GetOrResolveBindStr, SystemResolverAnswersLocalhost) {
  // This is the overload without a resolver argument, which goes to the system resolver.
  std::vector<std::string> got = GetOrResolveBindStr("localhost:9042");
  EXPECT_THAT(got, ::testing::Contains("127.0.0.1:9042"));
  std::ifstream hosts("/etc/hosts");
  int v4_lines = 0;
  for (std::string line; std::getline(hosts, line);) {
    std::istringstream fields(line);
    std::string addr, name;
    fields >> addr;
    while (fields >> name)
      if (addr == "127.0.0.1" && name == "localhost") ++v4_lines;
  }
  if (v4_lines == 1) {
    // With a single hosts entry, more than one copy would mean one text per socket kind rather
    // than one per address.
    EXPECT_EQ(std::count(got.begin(), got.end(), "127.0.0.1:9042"), 1);
  }
}

}  // namespace
}  // namespace rza::core::netaddr
