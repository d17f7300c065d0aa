// Live capture on the loopback interface: breaking and closing a loop that
// runs on another task. Needs the right to capture (root or CAP_NET_RAW).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "agents/proto/pcap/pcap.h"
#include "core/task/task.h"

namespace rza::agents::proto::pcap {
namespace {

using namespace std::chrono_literals;

// A UDP socket bound to a free loopback port, and a sender of datagrams to it.
class Datagrams {
 public:
  Datagrams() {
    rx_ = socket(AF_INET, SOCK_DGRAM, 0);
    tx_ = socket(AF_INET, SOCK_DGRAM, 0);
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr_;
    bind(rx_, reinterpret_cast<sockaddr*>(&addr_), len);
    getsockname(rx_, reinterpret_cast<sockaddr*>(&addr_), &len);
  }
  ~Datagrams() {
    close(rx_);
    close(tx_);
  }
  uint16_t Port() const { return ntohs(addr_.sin_port); }
  void Send() { sendto(tx_, "x", 1, 0, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_); }

 private:
  int rx_ = -1;
  int tx_ = -1;
  sockaddr_in addr_{};
};

class LiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cap_.Device = "lo";
    cap_.Snaplen = 128;
    cap_.Timeout = 10;
    if (auto err = cap_.Create()) GTEST_SKIP() << "no live capture here: " << err.text();
    if (auto err = cap_.Activate(1 << 20)) GTEST_SKIP() << "no live capture here: " << err.text();
    cap_.Filters = {"udp dst port " + std::to_string(udp_.Port())};
    ASSERT_FALSE(cap_.ApplyFilters());
    cap_.SetLoopCallback([](pkt::TcpPacket&) { return false; });
  }

  // A loop still running after a failed check ends before result_ goes.
  void TearDown() override {
    cap_.Close();
    task_.Wait();
  }

  // Starts the loop on its own task and sends datagrams until it has seen one.
  void StartLoop() {
    task_ = core::task::Go("capture", [this] { result_ = cap_.Loop(-1, Handler::kAllocless); });
    for (int i = 0; i < 400 && cap_.PktCnt() == 0; ++i) {
      udp_.Send();
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(cap_.PktCnt(), 0u) << "the loop saw none of the datagrams";
  }

  Datagrams udp_;
  Pcap cap_;
  core::task::Handle task_;
  core::errors::Result<LoopEnd> result_;
};

TEST_F(LiveTest, BreakLoopFromAnotherTask) {
  StartLoop();
  cap_.BreakLoop();
  ASSERT_TRUE(task_.WaitFor(10s));
  ASSERT_FALSE(result_.err) << result_.err.text();
  EXPECT_EQ(result_.value, LoopEnd::kBroken);
  // UDP is no TCP segment.
  EXPECT_EQ(cap_.PktErr(pkt::PktDecodeStatus::kInvIp4), cap_.PktCnt());
  auto [stats, err] = cap_.GetStats();
  ASSERT_FALSE(err) << err.text();
  EXPECT_GE(stats.Received, cap_.PktCnt());
}

TEST_F(LiveTest, CloseWaitsForTheRunningLoop) {
  StartLoop();
  // Close frees the handle only once the loop has let go of it (a loop still
  // inside libpcap would read freed memory, which AddressSanitizer reports).
  // The task itself may still be on its way out when Close returns.
  cap_.Close();
  ASSERT_TRUE(task_.WaitFor(10s));
  EXPECT_EQ(result_.value, LoopEnd::kBroken);
  cap_.BreakLoop();  // reaches no freed handle
  EXPECT_EQ(cap_.Loop(-1, Handler::kAllocless).err.text(), kErrNotOpen);
}

TEST(LiveOpenTest, OpenLiveReportsTheLinkType) {
  Pcap cap;
  cap.Device = "lo";
  cap.Snaplen = 96;
  cap.Timeout = 10;
  if (auto err = cap.OpenLive()) GTEST_SKIP() << "no live capture here: " << err.text();
  EXPECT_EQ(cap.DatalinkType(), pkt::kLinkEthernet);
  EXPECT_EQ(cap.Snapshot().value, 96);
  Pcap bad;
  bad.Device = "no-such-device0";
  EXPECT_EQ(bad.OpenLive().text().rfind("pcap_open_live: ", 0), 0u);
}

}  // namespace
}  // namespace rza::agents::proto::pcap
