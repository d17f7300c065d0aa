// The system resolver's answers and error texts, through the hosts file and
// numeric hosts only: nothing here needs a name server.

#include "core/netaddr/resolve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/netaddr/ip.h"

namespace rza::core::netaddr {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;

// A family other than AF_INET is read as sockaddr_in6. Both ports are converted from network byte
// order.
uint16_t PortOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

// An entry that IPOf cannot read shows as "?", so it is not silently dropped from the comparison.
std::vector<std::string> Texts(const std::vector<sockaddr_storage>& addrs) {
  std::vector<std::string> out;
  for (const sockaddr_storage& ss : addrs) {
    std::optional<IP> ip = IPOf(ss);
    out.push_back(ip ? FormatIP(*ip) + " " + std::to_string(PortOf(ss)) : "?");
  }
  return out;
}

TEST(Resolve, AddressesWithThePortOfTheNetworksFamilies) {
  // A literal needs no name server: the single answer is that address with the requested port.
  auto [v4, err] = Resolve("tcp", "127.0.0.1", 8034);
  ASSERT_FALSE(err) << err.text();
  EXPECT_THAT(Texts(v4), ElementsAre("127.0.0.1 8034"));

  // Contains rather than ElementsAre, because the hosts file may give localhost more than one
  // address.
  auto [udp, uerr] = Resolve("udp", "localhost", 53);
  ASSERT_FALSE(uerr) << uerr.text();
  EXPECT_THAT(Texts(udp), Contains("127.0.0.1 53"));

  auto [v6, err6] = Resolve("tcp6", "::1", 1);
  ASSERT_FALSE(err6) << err6.text();
  EXPECT_THAT(Texts(v6), ElementsAre("::1 1"));
  // With the "tcp6" network, the answer is an AF_INET6 sockaddr.
  EXPECT_EQ(v6[0].ss_family, AF_INET6);

  // An empty host is the local system.
  auto [local, lerr] = Resolve("tcp4", "", 80);
  ASSERT_FALSE(lerr) << lerr.text();
  EXPECT_THAT(Texts(local), Each("127.0.0.1 80"));
}

TEST(Resolve, ErrorTexts) {
  // A name that does not resolve gives "no such host". A literal of the other family gives "no
  // suitable address found". In both cases no addresses come back.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"tcp", "nosuch.invalid"}, "lookup nosuch.invalid: no such host"},
      {{"tcp6", "127.0.0.1"}, "lookup 127.0.0.1: no suitable address found"},
      {{"udp4", "::1"}, "lookup ::1: no suitable address found"},
  };
  for (const auto& [in, want] : cases) {
    auto [addrs, err] = Resolve(in.first, in.second, 80);
    EXPECT_EQ(err.text(), want) << in.first << " " << in.second;
    EXPECT_TRUE(addrs.empty());
  }
}

TEST(LookupPort, DecimalOrAServiceOfTheProtocol) {
  // Decimal text with leading zeros is read directly, and an empty port is 0. All-digit text above
  // 65535 is kInvalidPort. Anything else, including signs and 20-digit overflow, goes to the
  // service lookup and fails as kUnknownPort. That error names only "tcp" or "udp", so "tcp4"
  // shows as "lookup tcp/...".
  struct {
    const char* network;
    const char* port;
    uint16_t want;
    const char* err;
    const errors::Code* kind;
  } cases[] = {
      {"tcp", "80", 80, nullptr, nullptr},
      {"udp", "0080", 80, nullptr, nullptr},
      {"tcp", "", 0, nullptr, nullptr},
      {"udp6", "65535", 65535, nullptr, nullptr},
      {"tcp", "70000", 0, "address 70000: invalid port", &kInvalidPort},
      {"tcp4", "nosuchservice", 0, "lookup tcp/nosuchservice: unknown port", &kUnknownPort},
      {"udp", "nosuchservice", 0, "lookup udp/nosuchservice: unknown port", &kUnknownPort},
      {"tcp", "99999999999999999999", 0, "lookup tcp/99999999999999999999: unknown port",
       &kUnknownPort},
      {"tcp", "+80", 0, "lookup tcp/+80: unknown port", &kUnknownPort},
      {"tcp", "-1", 0, "lookup tcp/-1: unknown port", &kUnknownPort},
  };
  for (const auto& c : cases) {
    auto [port, err] = LookupPort(c.network, c.port);
    EXPECT_EQ(port, c.want) << c.network << " " << c.port;
    if (!c.err) {
      EXPECT_FALSE(err) << c.port << ": " << err.text();
      continue;
    }
    EXPECT_EQ(err.text(), c.err);
    // Is compares the error's kind, not its text, so callers can branch on it.
    EXPECT_TRUE(err.Is(*c.kind)) << c.port;
  }
  // A service name is resolved only where the services file exists, so the check is skipped
  // otherwise.
  if (std::ifstream("/etc/services")) {
    EXPECT_EQ(LookupPort("tcp", "http").value, 80);
  }
}

TEST(IPOf, OnlyInternetAddresses) {
  sockaddr_storage ss{};
  ss.ss_family = AF_UNIX;
  EXPECT_EQ(IPOf(ss), std::nullopt);
  auto [addrs, err] = Resolve("tcp", "::ffff:10.0.0.1", 1);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_EQ(addrs[0].ss_family, AF_INET6);  // as the resolver gave it
  EXPECT_EQ(IPOf(addrs[0]), ParseIP("10.0.0.1"));
}

// A numeric IPv4 name gives exactly one HostAddr with scope 0. An empty name is refused with "no
// such host", and its error text has nothing between "lookup" and the colon.
TEST(SystemLookup, EachAddressOnceAndNoEmptyName) {
  auto [addrs, err] = SystemLookup("127.0.0.1");
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_EQ(addrs[0].ip, *ParseIP("127.0.0.1"));
  EXPECT_EQ(addrs[0].scope_id, 0u);
  EXPECT_EQ(SystemLookup("").err.text(), "lookup : no such host");
  EXPECT_EQ(SystemLookup("nosuch.invalid").err.text(), "lookup nosuch.invalid: no such host");
}

}  // namespace
}  // namespace rza::core::netaddr
