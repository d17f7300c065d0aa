// "host:port" texts: Go's split and join, and the URL host reader.

#include <gtest/gtest.h>

#include <string>

#include "core/netaddr/netaddr.h"

namespace rza::core::netaddr {
namespace {

// Errors read "address <input>: <reason>", in the wording of Go's net.SplitHostPort. An empty host
// before a port, as in ":8034", is accepted.
TEST(SplitHostPort, GoErrorTexts) {
  struct {
    const char* in;
    const char* host;
    const char* port;
    const char* err;
  } cases[] = {
      {"127.0.0.1:8034", "127.0.0.1", "8034", nullptr},
      {"[::1]:8034", "::1", "8034", nullptr},
      {":8034", "", "8034", nullptr},
      {"localhost", nullptr, nullptr, "address localhost: missing port in address"},
      {"::1:8034", nullptr, nullptr, "address ::1:8034: too many colons in address"},
      {"[::1]8034", nullptr, nullptr, "address [::1]8034: missing port in address"},
      {"[::1", nullptr, nullptr, "address [::1: missing ']' in address"},
      {"a[b]:1", nullptr, nullptr, "address a[b]:1: unexpected '[' in address"},
      {"[::1]:80:81", nullptr, nullptr, "address [::1]:80:81: too many colons in address"},
      {"[::1]", nullptr, nullptr, "address [::1]: missing port in address"},
      {"a]:1", nullptr, nullptr, "address a]:1: unexpected ']' in address"},
      {"[a]b]:1", nullptr, nullptr, "address [a]b]:1: missing port in address"},
      {"", nullptr, nullptr, "address : missing port in address"},
  };
  for (const auto& c : cases) {
    auto [hp, err] = SplitHostPort(c.in);
    // On an expected error only the text is compared; host and port are not inspected.
    if (c.err) {
      EXPECT_EQ(err.text(), c.err) << c.in;
    } else {
      EXPECT_FALSE(err) << c.in;
      EXPECT_EQ(hp.first, c.host);
      EXPECT_EQ(hp.second, c.port);
    }
  }
}

// Brackets go around any host that contains a colon. An empty host gives ":1", and a port name
// such as "https" passes through unchanged.
TEST(JoinHostPort, BracketsAHostWithAColon) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "80"), "127.0.0.1:80");
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("example.org", "https"), "example.org:https");
  EXPECT_EQ(JoinHostPort("", "1"), ":1");
  // What it joins splits back.
  for (const char* host : {"10.0.0.1", "2001:db8::7", "name", ""}) {
    // The empty host round-trips too, because SplitHostPort accepts ":9042".
    auto [hp, err] = SplitHostPort(JoinHostPort(host, "9042"));
    EXPECT_FALSE(err) << host;
    EXPECT_EQ(hp.first, host);
    EXPECT_EQ(hp.second, "9042");
  }
}

// URL hosts never fail: a port is there only when all digits.
TEST(SplitURLHostPort, AsGoReadsHostnameAndPort) {
  // There is no error result. When the text after the last colon is not all digits, the whole text
  // stays the host and the port is empty. For example, "proxy:http" gives host "proxy:http" and
  // port "".
  struct {
    const char* in;
    const char* host;
    const char* port;
  } cases[] = {
      {"proxy:1080", "proxy", "1080"},
      {"proxy", "proxy", ""},
      {"proxy:", "proxy", ""},  // an empty port is all digits
      {"[::1]:1080", "::1", "1080"},
      {"[::1]", "::1", ""},
      {"proxy:http", "proxy:http", ""},
      {"10.0.0.1:0", "10.0.0.1", "0"},
      {"::1", ":", "1"},  // not bracketed: the last colon cuts
      {"", "", ""},
  };
  // Brackets are removed only when they enclose the host, as "[::1]:1080" becomes "::1".
  for (const auto& c : cases) {
    auto [host, port] = SplitURLHostPort(c.in);
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
}

// Where the splits differ, each for the texts it reads.
TEST(Splits, WhereTheyDiffer) {
  // Each flag says whether that split accepts the text. "::1:80" passes only the bind split.
  // "db:80" fails only the bind split. "[::1]:80" fails only the host-name split. ":80" passes
  // only Go's split.
  struct {
    const char* in;
    bool go;         // SplitHostPort
    bool bind;       // SplitBindAddress
    bool host_name;  // SplitHostNamePort
  } cases[] = {
      {"10.0.0.1:80", true, true, true}, {"[::1]:80", true, true, false},
      {"::1:80", false, true, false},    {"db:80", true, false, true},
      {":80", true, false, false},       {"db", false, false, false},
  };
  for (const auto& c : cases) {
    // SplitHostPort signals success by an empty error, hence the negation.
    EXPECT_EQ(!SplitHostPort(c.in).err, c.go) << c.in;
    EXPECT_EQ(SplitBindAddress(c.in).has_value(), c.bind) << c.in;
    EXPECT_EQ(SplitHostNamePort(c.in).has_value(), c.host_name) << c.in;
  }
}

// Names match without regard to case, with one trailing dot allowed. Any 127.x.y.z address counts,
// ::1 counts in any spelling or closed brackets, and so does an IPv4-mapped loopback. "::" and a
// mapped non-loopback address do not.
TEST(IsLoopbackHost, NamesAndAddresses) {
  for (const char* yes : {"localhost", "LocalHost", "localhost.", "127.0.0.1", "127.1.2.3",
                          "[127.0.0.1]", "::1", "[::1]", "::ffff:127.0.0.9", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(IsLoopbackHost(yes)) << yes;
  }
  for (const char* no : {"", "localhost.localdomain", "128.0.0.1", "::2", "::", "10.0.0.1", "[::1",
                         "example.org", "::ffff:10.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackHost(no)) << no;
  }
}

}  // namespace
}  // namespace rza::core::netaddr
