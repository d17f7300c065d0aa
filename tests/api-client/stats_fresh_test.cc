// Alone in its process: the counters of a process that made no request.
#include <gtest/gtest.h>

#include "api-client/stats.h"

TEST(GetStats, FreshProcessIsEmpty) {
  rza::api_client::Stats s = rza::api_client::GetStats();
  EXPECT_EQ(s.requests, 0u);
  EXPECT_EQ(s.bytes_sent, 0u);
  EXPECT_TRUE(s.per_endpoint.empty());
}
