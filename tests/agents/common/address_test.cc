/*
 * Checks the address helpers against Go's behaviour. GetIPStr and FormatIP are compared with a
 * golden JSON table made by Go. GetIP gets bracketed, mapped and malformed text. GetBindStr gets
 * host:port pairs that must come out canonical or be refused. GetOrResolveBindStr runs through
 * FakeResolver, a table passed by std::cref so the test can read back which names were looked up.
 * The last test asks the system resolver and reads the hosts file.
 */
#include "agents/common/address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agents/common/ip.h"

using rza::agents::common::FormatIP;
using rza::agents::common::GetBindStr;
using rza::agents::common::GetIP;
using rza::agents::common::GetIPStr;
using rza::agents::common::GetOrResolveBindStr;
using rza::agents::common::HostAddr;
using rza::agents::common::IP;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Go's net.ParseIP and net.IP.String on the same inputs (gen/main.go;
// regenerate with `go run ./gen > testdata/ip_golden.json`).
const nlohmann::json& Golden() {
  // The static local is built on first use only, so every test shares one parsed table; if the
  // file cannot be opened the stream is empty and parse throws.
  static const nlohmann::json golden = [] {
    std::ifstream in(RZA_SOURCE_DIR "/tests/agents/common/testdata/ip_golden.json");
    return nlohmann::json::parse(in);
  }();
  return golden;
}

// Reads 32 hex digits two at a time into 16 bytes, so "20010db8..." gives 0x20, 0x01, 0x0d, 0xb8
// and so on; shorter text makes substr throw, and the result is always built as IPv6.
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
  // Guards against an empty table letting the loop below pass without checking anything.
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
  // RFC 5952 compresses only runs of two or more zero groups, so this lone zero group is written
  // out.
  EXPECT_EQ(GetIPStr("2001:db8:0:1:1:1:1:1"), "2001:db8:0:1:1:1:1:1");  // one zero group stays
}

TEST(GetIP, BracketsAndSizes) {
  // A v4-mapped address reports size 4, the same as plain IPv4; only true IPv6 reports 16.
  EXPECT_EQ(GetIP("[10.0.0.1]")->size, 4);
  EXPECT_EQ(GetIP("10.0.0.1")->size, 4);
  EXPECT_EQ(GetIP("::ffff:10.0.0.1")->size, 4);
  EXPECT_EQ(GetIP("[::1]")->size, 16);
  EXPECT_EQ(GetIPStr("[::1]"), "::1");
  // Each shape is refused: unbalanced brackets, empty brackets, a bare number, empty text, a host
  // name and a five-digit group.
  const char* none[] = {
      "[10.0.0.1", "10.0.0.1]", "[]",   "1",
      "",          "[1]",       "host", "00000::1"};  // more than four hex digits in a group
  for (const char* s : none) EXPECT_EQ(GetIP(s), std::nullopt) << s;
  // The view is nine bytes long with a NUL inside, so parsing does not stop at the NUL and the
  // trailing bytes make it invalid.
  EXPECT_EQ(GetIP(std::string_view("1.2.3.4\0x", 9)), std::nullopt);
}

TEST(GetBindStr, Canonical) {
  // Leading zeros in the port are dropped, and unbracketed IPv6 is split at its last colon. So
  // "::1:7199" becomes host "::1" with port 7199, and the last case becomes host "2001:db8::1"
  // with port "000000000009042", that is 9042.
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

TEST(GetBindStr, NotAccepted) {
  // The refusals cover host names, ports outside 0..65535 or too long to fit, empty or signed
  // ports, stray spaces, a missing host, a missing separator, and a zone suffix.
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
  // Refusal is signalled by an empty string, not by an exception.
  for (const char* s : cases) EXPECT_EQ(GetBindStr(s), "") << s;
}

// Answers from a table instead of the system resolver.
struct FakeResolver {
  // Maps each known host name to the addresses returned for it, in order.
  std::map<std::string, std::vector<HostAddr>> hosts;
  // Mutable because operator() is const. It records every name asked, including names it does not
  // know.
  mutable std::vector<std::string> asked;
  rza::core::errors::Result<std::vector<HostAddr>> operator()(const std::string& h) const {
    asked.push_back(h);
    auto it = hosts.find(h);
    // An unknown name gives an empty list together with an error, in the style of a resolver's "no
    // such host".
    if (it == hosts.end()) return {{}, rza::core::errors::New("lookup " + h + ": no such host")};
    return {it->second, {}};
  }
};

// The text must parse, since the optional is dereferenced unchecked; a scope of 0 means no zone.
HostAddr Addr(const char* text, uint32_t scope = 0) { return {*GetIP(text), scope}; }

TEST(GetOrResolveBindStr, LiteralAddressNeedsNoLookup) {
  FakeResolver r;
  EXPECT_THAT(GetOrResolveBindStr("10.1.2.3:9042", std::cref(r)), ElementsAre("10.1.2.3:9042"));
  EXPECT_THAT(GetOrResolveBindStr("[::1]:080", std::cref(r)), ElementsAre("[::1]:80"));
  // The literal cases are formatted without consulting the resolver at all.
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
  EXPECT_THAT(GetOrResolveBindStr("empty:1", std::cref(r)), IsEmpty());
  // An empty answer and a failed lookup both give an empty list.
  EXPECT_THAT(GetOrResolveBindStr("missing:1", std::cref(r)), IsEmpty());
}

TEST(GetOrResolveBindStr, RefusedBeforeAnyLookup) {
  FakeResolver r;
  r.hosts["host"] = {Addr("10.0.0.2")};
  // "host" is a known name, so only the shape of each text can make it fail, and none reaches the
  // resolver.
  const char* cases[] = {"db!host:1", "host:1,2", "host",       "host:", ":1",       "host:1:2",
                         "host:x",    "host:-1",  "host:65536", "a b:1", "u@host:1", "[host]:1"};
  for (const char* s : cases) EXPECT_THAT(GetOrResolveBindStr(s, std::cref(r)), IsEmpty()) << s;
  EXPECT_THAT(r.asked, IsEmpty());
}

// The system resolver, through the hosts file: localhost is 127.0.0.1 on
// every host this runs on. Each address the resolver knows comes once, not
// once per socket kind.
TEST(GetOrResolveBindStr, SystemResolverAnswersLocalhost) {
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
    EXPECT_EQ(std::count(got.begin(), got.end(), "127.0.0.1:9042"), 1);
  }
}

}  // namespace
