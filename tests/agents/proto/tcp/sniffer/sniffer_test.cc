#include "agents/proto/tcp/sniffer/sniffer.h"

#include <gtest/gtest.h>

namespace sniffer = rza::agents::proto::tcp::sniffer;

namespace {

TEST(SnifferSettings, StartUpValues) {
  EXPECT_FALSE(sniffer::usePcapToFetchAddr);
  EXPECT_EQ(sniffer::minSnifferTimeout, 25);
  const std::map<sniffer::CapSyncMode, std::string_view> want = {
      {0, "sync"}, {1, "async"}, {2, "auto"}};
  EXPECT_EQ(sniffer::CapSyncModeMap(), want);
}

TEST(SnifferOffset, ResetGoesBackToTheStart) {
  sniffer::Offset o{7, 1200};
  o.Reset();
  EXPECT_EQ(o, (sniffer::Offset{0, 0}));
  sniffer::Offset fresh;
  EXPECT_EQ(fresh, (sniffer::Offset{0, 0}));
}

}  // namespace
