// Real captures (tcpdump on loopback) and crafted ones (scapy), read through
// pcap_open_offline and pcap_loop, against tshark's view of the same frames.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agents/proto/pcap/pcap.h"
#include "expected.h"

namespace rza::agents::proto::pcap {
namespace {

using pkt::PktDecodeStatus;
using pkt::TcpPacket;
using testing::kCaptures;
using testing::ReadExpected;
using testing::Row;
using testing::TestData;

// The four words of the source or destination are copied as 16 bytes; for IPv4, inet_ntop reads
// only the first four of them.
std::string AddressText(const TcpPacket& p, bool src) {
  const uint32_t words[4] = {src ? p.SrcAddr0 : p.DstAddr0, src ? p.SrcAddr1 : p.DstAddr1,
                             src ? p.SrcAddr2 : p.DstAddr2, src ? p.SrcAddr3 : p.DstAddr3};
  std::array<uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), words, 16);  // words hold wire order
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(p.IsIPv4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

std::string Hex(std::span<const uint8_t> b) {
  std::string s;
  for (uint8_t c : b) s += fmt::format("{:02x}", c);
  // An empty payload becomes "-", the mark the expected file uses where tshark gave nothing.
  return s.empty() ? "-" : s;
}

std::string TimeText(const TcpPacket& p) {
  const int64_t ns = p.Timestamp.time_since_epoch().count();
  // The nanosecond count is split into seconds and a nine-digit fraction; 1700000000123456789
  // becomes "1700000000.123456789".
  return fmt::format("{}.{:09}", ns / 1'000'000'000, ns % 1'000'000'000);
}

// One decoded segment, in the expected file's terms.
struct Seen {
  std::string time, src, dst, payload;
  uint16_t sport, dport, flags, hdrlen;
  uint32_t seq, ack;
  size_t payloadLen;
};

// Turns the packet into owned text and numbers while still inside the callback, so no Seen points
// into the packet once the callback has returned.
Seen Copy(const TcpPacket& p) {
  return {TimeText(p),
          AddressText(p, true),
          AddressText(p, false),
          Hex(p.Payload),
          p.Source,
          p.Dest,
          p.Flags,
          p.HeaderLen,
          p.Seq,
          p.AckSeq,
          p.Payload.size()};
}

void ExpectSame(const Row& want, const Seen& got) {
  SCOPED_TRACE("frame " + want.frame());
  EXPECT_EQ(got.time, want.time());
  EXPECT_EQ(got.src, want.src());
  EXPECT_EQ(got.dst, want.dst());
  EXPECT_EQ(std::to_string(got.sport), want.sport());
  EXPECT_EQ(std::to_string(got.dport), want.dport());
  EXPECT_EQ(std::to_string(got.seq), want.seq());
  // Numbers are compared as decimal text against the tshark columns.
  EXPECT_EQ(std::to_string(got.ack), want.ack());
  // tshark's tcp.flags also shows the three reserved bits; the record keeps nine.
  EXPECT_EQ(got.flags, std::stoul(want.flags(), nullptr, 16) & 0x1FF);
  EXPECT_EQ(std::to_string(got.hdrlen), want.hdrlen());
  // A "-" means tshark gave no TCP length, so only the length check is skipped; the payload hex is
  // still compared below.
  if (want.tcplen() != "-") {
    EXPECT_EQ(std::to_string(got.payloadLen), want.tcplen());
  }
  EXPECT_EQ(got.payload, want.payload());
}

// Only rows with status "ok" reach the callback; every other frame shows up only in an error
// counter.
std::vector<Row> OkRows(const std::vector<Row>& rows) {
  std::vector<Row> ok;
  for (const Row& r : rows) {
    if (r.status() == "ok") ok.push_back(r);
  }
  return ok;
}

class CaptureTest : public ::testing::TestWithParam<const char*> {
 protected:
  // SetUp reads the expected rows, opens the capture file, and installs a callback that records
  // each segment and returns false, so the loop keeps going.
  void SetUp() override {
    rows_ = ReadExpected(GetParam());
    ASSERT_FALSE(rows_.empty()) << "no expected output for " << GetParam();
    cap_.FileName = TestData(std::string(GetParam()) + ".pcap");
    ASSERT_FALSE(cap_.OpenOffline());
    cap_.SetLoopCallback([this](TcpPacket& p) {
      seen_.push_back(Copy(p));
      return false;
    });
  }

  void ExpectSegmentsAsExpected() {
    const std::vector<Row> ok = OkRows(rows_);
    // Segments are taken to arrive in file order, the same order as the ok rows.
    ASSERT_EQ(seen_.size(), ok.size());
    for (size_t i = 0; i < ok.size(); ++i) ExpectSame(ok[i], seen_[i]);
  }

  std::vector<Row> rows_;
  Pcap cap_;
  std::vector<Seen> seen_;
};

TEST_P(CaptureTest, AlloclessLoopMatchesTshark) {
  auto [end, err] = cap_.Loop(-1, Handler::kAllocless);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(end, LoopEnd::kDone);
  ExpectSegmentsAsExpected();
  // PktCnt counts every frame, decoded or not, so it matches all rows and not only the ok ones.
  EXPECT_EQ(cap_.PktCnt(), rows_.size());
  // The map holds how many rows carry each failure status; operator[] gives 0 for any status that
  // no row names.
  std::map<std::string, uint32_t> want;
  for (const Row& r : rows_) {
    if (r.status() != "ok") ++want[r.status()];
  }
  for (size_t i = 0; i < pkt::kPktDecodeStatusCount; ++i) {
    const auto s = static_cast<PktDecodeStatus>(i);
    EXPECT_EQ(cap_.PktErr(s), want[std::string(pkt::String(s))]) << pkt::String(s);
  }
}

TEST_P(CaptureTest, AllocatingLoopMatchesTshark) {
  // A count of 0 also reads until the file ends.
  auto [end, err] = cap_.Loop(0, Handler::kAllocating);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(end, LoopEnd::kDone);
  ExpectSegmentsAsExpected();
  EXPECT_EQ(cap_.PktCnt(), rows_.size());
  // The allocating handler learns no status: every failure counts as unknown.
  EXPECT_EQ(cap_.PktErr(PktDecodeStatus::kUnknown), rows_.size() - OkRows(rows_).size());
  // The loop stops before the last status index, leaving kUnknown, checked above, as the only
  // counter that may be non-zero.
  for (size_t i = 0; i + 1 < pkt::kPktDecodeStatusCount; ++i) {
    EXPECT_EQ(cap_.PktErr(static_cast<PktDecodeStatus>(i)), 0u);
  }
}

// Frame by frame through pcap_next_ex: the counter that moved names the status.
TEST_P(CaptureTest, EachFrameGetsItsStatus) {
  for (const Row& want : rows_) {
    SCOPED_TRACE("frame " + want.frame());
    // Every counter is saved before each NextEx call, so the one that moves afterwards names the
    // frame's status.
    std::array<uint32_t, pkt::kPktDecodeStatusCount> before{};
    for (size_t i = 0; i < before.size(); ++i) {
      before[i] = cap_.PktErr(static_cast<PktDecodeStatus>(i));
    }
    const size_t seenBefore = seen_.size();
    auto [next, err] = cap_.NextEx(Handler::kAllocless);
    ASSERT_FALSE(err) << err.text();
    ASSERT_EQ(next, Next::kFrame);
    // "none" stays when the callback did not fire and no counter moved, so a frame that went
    // nowhere fails with a readable status.
    std::string got = seen_.size() > seenBefore ? "ok" : "none";
    for (size_t i = 0; i < before.size(); ++i) {
      const auto s = static_cast<PktDecodeStatus>(i);
      // If more than one counter moves, the last one in enum order wins.
      if (cap_.PktErr(s) != before[i]) got = pkt::String(s);
    }
    EXPECT_EQ(got, want.status());
  }
  // One more call past the last row must report the end of the file.
  EXPECT_EQ(cap_.NextEx(Handler::kAllocless).value, Next::kEnd);
}

// Each capture name becomes the test name, so names in kCaptures may use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, CaptureTest, ::testing::ValuesIn(kCaptures),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace rza::agents::proto::pcap
