/*
 * Checks the fixed host tables: the host:port regex compiles and splits bracketed hosts,
 * HostIsConfusing has ten entries including "'%'", and HostIsLocalhost lists three names.
 */
#include "agents/common/host_tables.h"

#include <gtest/gtest.h>

using rza::agents::common::HostIsConfusing;
using rza::agents::common::HostIsLocalhost;
using rza::agents::common::HostPortRegex;

namespace {

TEST(HostTables, Contents) {
  ASSERT_TRUE(HostPortRegex().ok()) << HostPortRegex().error();
  std::string host, port;
  EXPECT_TRUE(re2::RE2::FullMatch("[::1]:9042", HostPortRegex(), &host, &port));
  EXPECT_EQ(host, "[::1]");
  EXPECT_EQ(port, "9042");
  EXPECT_FALSE(re2::RE2::FullMatch("host:x", HostPortRegex()));
  EXPECT_EQ(HostIsConfusing().size(), 10u);
  EXPECT_TRUE(HostIsConfusing().contains("'%'"));
  EXPECT_EQ(HostIsLocalhost(),
            (std::set<std::string, std::less<>>{"localhost", "127.0.0.1", "::1"}));
}

}  // namespace
