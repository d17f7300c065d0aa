#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "agents/proto/pcap/pkt/packet.h"
#include "pkt/frames.h"

namespace rza::agents::proto::pcap::pkt {
namespace {

using namespace testing;  // NOLINT: the frame builders
using S = PktDecodeStatus;

pcap_pkthdr Header(size_t caplen, size_t len, time_t sec = 1700000000, suseconds_t usec = 250) {
  pcap_pkthdr h{};
  h.ts.tv_sec = sec;
  h.ts.tv_usec = usec;
  h.caplen = static_cast<bpf_u_int32>(caplen);
  h.len = static_cast<bpf_u_int32>(len);
  return h;
}

// Decodes a whole frame held in a buffer of exactly its size, so that
// AddressSanitizer catches any read past the captured bytes.
S Decode(const Bytes& frame, int32_t link, TcpPacket& out) {
  const auto copy = std::make_unique<uint8_t[]>(frame.size());
  if (!frame.empty()) std::memcpy(copy.get(), frame.data(), frame.size());
  const S s = NewPacketAllocless(Header(frame.size(), frame.size()), copy.get(), link, out);
  out.Payload = {};  // the copy dies here
  return s;
}

std::string Payload(const TcpPacket& p) { return {p.Payload.begin(), p.Payload.end()}; }

uint32_t Wire(std::initializer_list<uint8_t> b) {
  uint32_t v;
  std::memcpy(&v, std::data(b), 4);
  return v;
}

struct Case {
  const char* name;
  Bytes frame;
  int32_t link;
  S want;
  size_t ipAt = 0;  // for kOk: where the IP header starts
};

// Every link layer, tag chain and header check, one frame each.
TEST(NewPacketAlloclessTest, StatusOfEachFrameKind) {
  const Bytes seg = Tcp();
  const Bytes v4 = IPv4(seg);
  const Bytes v6 = IPv6(seg);
  const Case cases[] = {
      {"eth v4", Eth({0x0800}, v4), kLinkEthernet, S::kOk, 14},
      {"eth v6", Eth({0x86DD}, v6), kLinkEthernet, S::kOk, 14},
      {"eth 802.1Q", Eth({0x8100, 0x0800}, v4), kLinkEthernet, S::kOk, 18},
      {"eth QinQ 88a8+8100", Eth({0x88A8, 0x8100, 0x0800}, v4), kLinkEthernet, S::kOk, 22},
      {"eth 9100 tag v6", Eth({0x9100, 0x86DD}, v6), kLinkEthernet, S::kOk, 18},
      {"eth type 0 takes IPv4 at 16", Cat(Eth({0x0000}, {0, 0}), v4), kLinkEthernet, S::kOk, 16},
      {"eth ARP", Eth({0x0806}, Bytes(28)), kLinkEthernet, S::kEth},
      {"eth 10 bytes", Bytes(10, 0xAA), kLinkEthernet, S::kShort},
      {"eth tag without a type after it", Cat(Bytes(12, 0xAA), {0x81, 0x00, 0x00, 0x01}),
       kLinkEthernet, S::kShort},
      {"sll v4", Sll({0x0800}, v4), kLinkLinuxSll, S::kOk, 16},
      {"sll v6", Sll({0x86DD}, v6), kLinkLinuxSll, S::kOk, 16},
      {"sll vlan", Sll({0x8100, 0x0800}, v4), kLinkLinuxSll, S::kOk, 20},
      {"sll unknown then v6", Sll({0x0004, 0x86DD}, v6), kLinkLinuxSll, S::kOk, 20},
      {"sll unknown then v4", Sll({0x1234, 0x0800}, v4), kLinkLinuxSll, S::kOk, 20},
      {"sll unknown type", Sll({0x0806}, Bytes(28)), kLinkLinuxSll, S::kSll},
      // ARP's protocol type 0x0800 lies where a stepped-over type would.
      {"sll ARP", Sll({0x0806}, Cat({0, 1, 8, 0, 6, 4, 0, 1}, Bytes(20))), kLinkLinuxSll,
       S::kInvIp4},
      {"sll unknown, next type cut off", Sll({0x0004}, {0x86}), kLinkLinuxSll, S::kShort},
      {"null family 2", Null(2, v4), kLinkNull, S::kOk, 4},
      {"null family 24", Null(24, v6), kLinkNull, S::kOk, 4},
      {"null family 28", Null(28, v6), kLinkNull, S::kOk, 4},
      {"null family 30", Null(30, v6), kLinkNull, S::kOk, 4},
      {"null family 7", Null(7, v4), kLinkNull, S::kBsd},
      {"null 3 bytes", Bytes(3), kLinkNull, S::kShort},
      {"link type 105", v4, 105, S::kUnkDlt},
      {"link type 108", v4, 108, S::kUnkDlt},
      {"v4 UDP", Eth({0x0800}, IPv4(Bytes(8), {.proto = 17})), kLinkEthernet, S::kInvIp4},
      {"v4 version 5", Eth({0x0800}, IPv4(seg, {.version = 5})), kLinkEthernet, S::kInvIp4},
      {"v4 ihl 4", Eth({0x0800}, IPv4(seg, {.ihlWords = 4})), kLinkEthernet, S::kInvIp4},
      {"v4 later fragment", Eth({0x0800}, IPv4(seg, {.fragField = 0x0003})), kLinkEthernet,
       S::kInvIp4},
      {"v4 last fragment", Eth({0x0800}, IPv4(seg, {.fragField = 0x0100})), kLinkEthernet,
       S::kInvIp4},
      {"v4 first fragment", Eth({0x0800}, IPv4(seg, {.fragField = 0x2000})), kLinkEthernet, S::kOk,
       14},
      {"v4 tcp offset 4", Eth({0x0800}, IPv4(Tcp({.offsetWords = 4}))), kLinkEthernet, S::kInvTcp4},
      {"v4 total under headers", Eth({0x0800}, IPv4(seg, {.totalLen = 39})), kLinkEthernet,
       S::kInv4},
      {"v4 total past capture", Eth({0x0800}, IPv4(seg, {.totalLen = 46})), kLinkEthernet,
       S::kInv4},
      {"v4 cut inside TCP header", Eth({0x0800}, Bytes(v4.begin(), v4.begin() + 30)), kLinkEthernet,
       S::kShort},
      {"v6 hop-by-hop", Eth({0x86DD}, IPv6(Cat(Bytes(8), seg), {.next = 0})), kLinkEthernet,
       S::kInvIp6},
      {"v6 version 4", Eth({0x86DD}, IPv6(seg, {.version = 4})), kLinkEthernet, S::kInvIp6},
      {"v6 tcp offset 3", Eth({0x86DD}, IPv6(Tcp({.offsetWords = 3}))), kLinkEthernet, S::kInvTcp6},
      {"v6 payload under TCP header", Eth({0x86DD}, IPv6(seg, {.payloadLen = 19})), kLinkEthernet,
       S::kInv6},
      {"v6 payload past capture", Eth({0x86DD}, IPv6(seg, {.payloadLen = 26})), kLinkEthernet,
       S::kInv6},
      {"v6 cut inside addresses", Eth({0x86DD}, Bytes(v6.begin(), v6.begin() + 30)), kLinkEthernet,
       S::kShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPacket p;
    ASSERT_EQ(String(Decode(c.frame, c.link, p)), String(c.want));
    if (c.want != S::kOk) continue;
    EXPECT_EQ(p.Source, 40123);
    EXPECT_EQ(p.Dest, 9042);
    EXPECT_EQ(p.Seq, 0x11223344u);
    EXPECT_EQ(p.AckSeq, 0xA0B0C0D0u);
    EXPECT_EQ(p.Flags, 0x018);
    EXPECT_EQ(p.HeaderLen, p.IsIPv4 ? 40 : 60);
    // The IP header sits where the link layer says: its version nibble.
    EXPECT_EQ(c.frame[c.ipAt] >> 4, p.IsIPv4 ? 4 : 6);
  }
}

TEST(NewPacketAlloclessTest, CapturedAgainstWireLength) {
  const Bytes f = Eth({0x0800}, IPv4(Tcp()));
  TcpPacket p;
  EXPECT_EQ(NewPacketAllocless(Header(f.size(), f.size() + 1), f.data(), kLinkEthernet, p),
            S::kShort);
  EXPECT_EQ(NewPacketAllocless(Header(f.size(), f.size() - 1), f.data(), kLinkEthernet, p),
            S::kLong);
}

TEST(NewPacketAlloclessTest, FieldsOfAnIPv4Segment) {
  const Bytes f = Eth({0x0800}, IPv4(Tcp({.sport = 1,
                                          .dport = 65535,
                                          .seq = 0xFFFFFFFE,
                                          .ack = 7,
                                          .flags = 0x012,
                                          .offsetWords = 8,
                                          .payload = "abc"}),
                                     {.ihlWords = 6}));
  TcpPacket p;
  p.IsRequest = p.Saved = true;
  p.SrcAddr1 = p.DstAddr3 = 99;  // left over from an IPv6 frame
  const auto hdr = Header(f.size(), f.size(), 1700000001, 999999);
  ASSERT_EQ(NewPacketAllocless(hdr, f.data(), kLinkEthernet, p), S::kOk);
  EXPECT_TRUE(p.IsIPv4);
  EXPECT_EQ(p.SrcAddr0, Wire({10, 1, 2, 3}));
  EXPECT_EQ(p.DstAddr0, Wire({192, 168, 40, 5}));
  EXPECT_EQ(p.SrcAddr1 | p.SrcAddr2 | p.SrcAddr3 | p.DstAddr1 | p.DstAddr2 | p.DstAddr3, 0u);
  EXPECT_EQ(p.Source, 1);
  EXPECT_EQ(p.Dest, 65535);
  EXPECT_EQ(p.Seq, 0xFFFFFFFEu);
  EXPECT_EQ(p.AckSeq, 7u);
  EXPECT_EQ(p.Flags, 0x012);
  EXPECT_EQ(p.HeaderLen, 24 + 32);
  EXPECT_EQ(Payload(p), "abc");
  // A view into the frame, not a copy.
  EXPECT_EQ(p.Payload.data(), f.data() + 14 + 24 + 32);
  EXPECT_EQ(p.Timestamp.time_since_epoch().count(), 1700000001999999000);
  // The consumer's flags are the consumer's.
  EXPECT_TRUE(p.IsRequest);
  EXPECT_TRUE(p.Saved);
}

TEST(NewPacketAlloclessTest, FieldsOfAnIPv6Segment) {
  const Bytes f = Sll({0x86DD}, IPv6(Tcp({.payload = "v6 data"})));
  TcpPacket p;
  ASSERT_EQ(Decode(f, kLinkLinuxSll, p), S::kOk);
  EXPECT_FALSE(p.IsIPv4);
  EXPECT_EQ(p.SrcAddr0, Wire({0x20, 0x01, 0x0d, 0xb8}));
  EXPECT_EQ(p.SrcAddr1, 0u);
  EXPECT_EQ(p.SrcAddr3, Wire({0, 0, 0, 0x17}));
  EXPECT_EQ(p.DstAddr0, Wire({0xfd, 0, 0, 1}));
  EXPECT_EQ(p.DstAddr1, Wire({0, 2, 0, 3}));
  EXPECT_EQ(p.DstAddr2, Wire({0, 4, 0, 5}));
  EXPECT_EQ(p.DstAddr3, Wire({0, 6, 0, 7}));
  EXPECT_EQ(p.HeaderLen, 60);
}

TEST(NewPacketAlloclessTest, PayloadStopsAtTheIPLength) {
  // Total length 40 with both headers of 20 bytes, padded to Ethernet's 60.
  Bytes f = Eth({0x0800}, IPv4(Tcp({.flags = 0x010, .payload = ""})));
  f.resize(60, 0xEE);
  TcpPacket p;
  ASSERT_EQ(Decode(f, kLinkEthernet, p), S::kOk);
  EXPECT_EQ(p.HeaderLen, 40);
  Bytes g = Eth({0x86DD}, IPv6(Tcp({.payload = "xy"})));
  g.resize(g.size() + 5, 0xEE);
  ASSERT_EQ(NewPacketAllocless(Header(g.size(), g.size()), g.data(), kLinkEthernet, p), S::kOk);
  EXPECT_EQ(Payload(p), "xy");
}

TEST(NewPacketAlloclessTest, FlagsKeepNineBits) {
  for (uint16_t flags : {0x012, 0x100, 0x1FF, 0x001}) {
    TcpPacket p;
    ASSERT_EQ(Decode(Eth({0x0800}, IPv4(Tcp({.flags = flags}))), kLinkEthernet, p), S::kOk);
    EXPECT_EQ(p.Flags, flags);
  }
  // The three reserved bits above NS are not flags.
  Bytes f = Eth({0x0800}, IPv4(Tcp()));
  f[14 + 20 + 12] |= 0x0E;
  TcpPacket p;
  ASSERT_EQ(Decode(f, kLinkEthernet, p), S::kOk);
  EXPECT_EQ(p.Flags, 0x018);
}

// A frame cut anywhere (the header claiming no more than was captured) is
// never read past its end, and decodes only once the IP packet is whole.
TEST(NewPacketAlloclessTest, EveryPrefixStaysInBounds) {
  const Bytes frames[] = {
      Eth({0x88A8, 0x8100, 0x0800}, IPv4(Tcp({.offsetWords = 6}), {.ihlWords = 7})),
      Sll({0x0004, 0x86DD}, IPv6(Tcp({.payload = "payload"}))),
      Null(30, IPv6(Tcp())),
  };
  const int32_t links[] = {kLinkEthernet, kLinkLinuxSll, kLinkNull};
  for (size_t k = 0; k < std::size(frames); ++k) {
    for (size_t n = 0; n < frames[k].size(); ++n) {
      SCOPED_TRACE(n);
      TcpPacket p;
      EXPECT_NE(Decode(Bytes(frames[k].begin(), frames[k].begin() + n), links[k], p), S::kOk);
    }
    TcpPacket p;
    EXPECT_EQ(Decode(frames[k], links[k], p), S::kOk);
  }
}

TEST(NewPacketAlloclessTest, TimestampsOutOfRangeSaturate) {
  const Bytes f = Eth({0x0800}, IPv4(Tcp()));
  TcpPacket p;
  const auto max = std::numeric_limits<time_t>::max();
  ASSERT_EQ(NewPacketAllocless(Header(f.size(), f.size(), max, 999999), f.data(), kLinkEthernet, p),
            S::kOk);
  EXPECT_GT(p.Timestamp.time_since_epoch().count(), 9'000'000'000'000'000'000);
  ASSERT_EQ(
      NewPacketAllocless(Header(f.size(), f.size(), -max, -999999), f.data(), kLinkEthernet, p),
      S::kOk);
  EXPECT_LT(p.Timestamp.time_since_epoch().count(), -9'000'000'000'000'000'000);
}

TEST(NewPacket2Test, NewRecordOnlyForASegment) {
  const Bytes f = Eth({0x0800}, IPv4(Tcp({.payload = "new"})));
  auto p = NewPacket2(Header(f.size(), f.size()), f.data(), kLinkEthernet);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Payload(*p), "new");
  EXPECT_FALSE(p->IsRequest);
  EXPECT_EQ(NewPacket2(Header(f.size(), f.size()), f.data(), 105), nullptr);
  EXPECT_EQ(NewPacket2(Header(f.size(), f.size() + 1), f.data(), kLinkEthernet), nullptr);
}

}  // namespace
}  // namespace rza::agents::proto::pcap::pkt
