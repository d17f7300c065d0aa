#include <gtest/gtest.h>

#include "agents/proto/pcap/pkt/packet.h"

namespace rza::agents::proto::pcap::pkt {
namespace {

TEST(PktDecodeStatusTest, Texts) {
  const char* want[] = {"ok",     "long",    "short", "sll",    "eth",     "bsd",  "unkdlt",
                        "invip4", "invtcp4", "inv4",  "invip6", "invtcp6", "inv6", "unknown"};
  static_assert(std::size(want) == kPktDecodeStatusCount);
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(String(static_cast<PktDecodeStatus>(i)), want[i]);
  }
  EXPECT_EQ(String(static_cast<PktDecodeStatus>(14)), "unknown");
  EXPECT_EQ(String(static_cast<PktDecodeStatus>(200)), "unknown");
}

}  // namespace
}  // namespace rza::agents::proto::pcap::pkt
