#include <cstring>
#include <limits>

#include "agents/proto/pcap/pkt/packet.h"

namespace rza::agents::proto::pcap::pkt {

namespace {

using S = PktDecodeStatus;

// The captured bytes of one frame. Every read checks its range against the
// captured length and reports false instead of reading past it.
class Frame {
 public:
  Frame(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t size() const { return size_; }
  bool Has(size_t off, size_t n) const { return off <= size_ && n <= size_ - off; }

  bool U8(size_t off, uint8_t& v) const {
    if (!Has(off, 1)) return false;
    v = data_[off];
    return true;
  }
  bool Be16(size_t off, uint16_t& v) const {
    if (!Has(off, 2)) return false;
    v = static_cast<uint16_t>(data_[off] << 8 | data_[off + 1]);
    return true;
  }
  bool Be32(size_t off, uint32_t& v) const {
    if (!Has(off, 4)) return false;
    v = uint32_t{data_[off]} << 24 | uint32_t{data_[off + 1]} << 16 |
        uint32_t{data_[off + 2]} << 8 | uint32_t{data_[off + 3]};
    return true;
  }
  // Four bytes as they lie in memory: wire order for addresses, host order
  // for the loopback header's address family.
  bool Raw32(size_t off, uint32_t& v) const {
    if (!Has(off, 4)) return false;
    std::memcpy(&v, data_ + off, 4);
    return true;
  }
  std::span<const uint8_t> Bytes(size_t off, size_t n) const {
    return Has(off, n) ? std::span<const uint8_t>(data_ + off, n) : std::span<const uint8_t>();
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

constexpr uint16_t kTypeIPv4 = 0x0800;
constexpr uint16_t kTypeIPv6 = 0x86DD;

bool IsVlanTag(uint16_t type) { return type == 0x8100 || type == 0x9100 || type == 0x88A8; }

// Where the IP header starts and which version it is.
struct Network {
  size_t at = 0;
  bool v4 = true;
};

S LinuxCooked(const Frame& f, Network& net) {
  for (size_t p = 0;; p += 4) {
    uint16_t type = 0;
    if (!f.Be16(p + 14, type)) return S::kShort;
    if (type == kTypeIPv4 || type == kTypeIPv6) {
      net = {p + 16, type == kTypeIPv4};
      return S::kOk;
    }
    if (IsVlanTag(type)) continue;
    // An unknown type followed 4 bytes on by an IP type: a 4-byte
    // encapsulation header to step over.
    uint16_t next = 0;
    if (!f.Be16(p + 18, next)) return S::kShort;
    if (next != kTypeIPv4 && next != kTypeIPv6) return S::kSll;
  }
}

S Ethernet(const Frame& f, Network& net) {
  for (size_t p = 0;; p += 4) {
    uint16_t type = 0;
    if (!f.Be16(p + 12, type)) return S::kShort;
    if (type == kTypeIPv4 || type == kTypeIPv6) {
      net = {p + 14, type == kTypeIPv4};
      return S::kOk;
    }
    if (type == 0x0000) {
      net = {p + 16, true};
      return S::kOk;
    }
    if (!IsVlanTag(type)) return S::kEth;
  }
}

S Loopback(const Frame& f, Network& net) {
  uint32_t family = 0;
  if (!f.Raw32(0, family)) return S::kShort;
  switch (family) {
    case 2:
      net = {4, true};
      return S::kOk;
    case 24:  // AF_INET6 of the BSDs, of Darwin and of FreeBSD
    case 28:
    case 30:
      net = {4, false};
      return S::kOk;
    default:
      return S::kBsd;
  }
}

S LinkLayer(const Frame& f, int32_t linkType, Network& net) {
  switch (linkType) {
    case kLinkLinuxSll:
      return LinuxCooked(f, net);
    case kLinkEthernet:
      return Ethernet(f, net);
    case kLinkNull:
      return Loopback(f, net);
    default:
      return S::kUnkDlt;
  }
}

// TCP header length from the data-offset nibble at t + 12.
bool TcpHeaderLen(const Frame& f, size_t t, size_t& len) {
  uint8_t off = 0;
  if (!f.U8(t + 12, off)) return false;
  len = static_cast<size_t>(off >> 4) * 4;
  return true;
}

// Ports, sequence numbers and flags of the TCP header at t, which the caller
// has found wholly captured.
S TcpFields(const Frame& f, size_t t, TcpPacket& seg) {
  uint16_t flags = 0;
  if (!f.Be16(t, seg.Source) || !f.Be16(t + 2, seg.Dest) || !f.Be32(t + 4, seg.Seq) ||
      !f.Be32(t + 8, seg.AckSeq) || !f.Be16(t + 12, flags)) {
    return S::kShort;
  }
  seg.Flags = flags & 0x01FF;
  return S::kOk;
}

S IPv4(const Frame& f, size_t i, TcpPacket& seg) {
  uint8_t verIhl = 0;
  uint8_t proto = 0;
  if (!f.U8(i, verIhl) || !f.U8(i + 9, proto)) return S::kShort;
  if (verIhl >> 4 != 4 || proto != 6) return S::kInvIp4;
  if (!f.Raw32(i + 12, seg.SrcAddr0) || !f.Raw32(i + 16, seg.DstAddr0)) return S::kShort;
  seg.SrcAddr1 = seg.SrcAddr2 = seg.SrcAddr3 = 0;
  seg.DstAddr1 = seg.DstAddr2 = seg.DstAddr3 = 0;
  const size_t ipLen = static_cast<size_t>(verIhl & 0x0F) * 4;
  if (ipLen < 20) return S::kInvIp4;
  // A fragment past offset 0 starts with payload bytes, not a TCP header.
  uint16_t frag = 0;
  if (!f.Be16(i + 6, frag)) return S::kShort;
  if ((frag & 0x1FFF) != 0) return S::kInvIp4;
  const size_t t = i + ipLen;
  size_t tcpLen = 0;
  if (!TcpHeaderLen(f, t, tcpLen)) return S::kShort;
  if (tcpLen < 20) return S::kInvTcp4;
  uint16_t total = 0;
  if (!f.Be16(i + 2, total)) return S::kShort;
  if (total < ipLen + tcpLen || !f.Has(i, total)) return S::kInv4;
  seg.HeaderLen = static_cast<uint16_t>(ipLen + tcpLen);
  // Ethernet padding after the IP packet is not payload.
  seg.Payload = f.Bytes(t + tcpLen, total - seg.HeaderLen);
  return TcpFields(f, t, seg);
}

S IPv6(const Frame& f, size_t i, TcpPacket& seg) {
  uint8_t ver = 0;
  uint8_t next = 0;
  if (!f.U8(i, ver) || !f.U8(i + 6, next)) return S::kShort;
  // Extension headers are not followed.
  if (ver >> 4 != 6 || next != 6) return S::kInvIp6;
  if (!f.Raw32(i + 8, seg.SrcAddr0) || !f.Raw32(i + 12, seg.SrcAddr1) ||
      !f.Raw32(i + 16, seg.SrcAddr2) || !f.Raw32(i + 20, seg.SrcAddr3) ||
      !f.Raw32(i + 24, seg.DstAddr0) || !f.Raw32(i + 28, seg.DstAddr1) ||
      !f.Raw32(i + 32, seg.DstAddr2) || !f.Raw32(i + 36, seg.DstAddr3)) {
    return S::kShort;
  }
  const size_t t = i + 40;
  size_t tcpLen = 0;
  if (!TcpHeaderLen(f, t, tcpLen)) return S::kShort;
  if (tcpLen < 20) return S::kInvTcp6;
  uint16_t payloadLen = 0;
  if (!f.Be16(i + 4, payloadLen)) return S::kShort;
  if (payloadLen < tcpLen || !f.Has(t, payloadLen)) return S::kInv6;
  seg.HeaderLen = static_cast<uint16_t>(40 + tcpLen);
  seg.Payload = f.Bytes(t + tcpLen, payloadLen - tcpLen);
  return TcpFields(f, t, seg);
}

// The header's time. A crafted capture file can hold seconds or
// microseconds beyond what 64-bit nanoseconds count: they saturate instead of
// overflowing.
Time CaptureTime(const timeval& tv) {
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  auto clamp = [](int64_t s) { return s > kMaxSec ? kMaxSec : s < -kMaxSec ? -kMaxSec : s; };
  const int64_t usec = tv.tv_usec;
  const int64_t sec = clamp(clamp(tv.tv_sec) + usec / 1'000'000);
  return Time(std::chrono::nanoseconds(sec * 1'000'000'000 + usec % 1'000'000 * 1000));
}

}  // namespace

PktDecodeStatus NewPacketAllocless(const pcap_pkthdr& hdr, const uint8_t* bytes, int32_t linkType,
                                   TcpPacket& target) {
  if (hdr.caplen > hdr.len) return S::kLong;
  if (hdr.caplen < hdr.len) return S::kShort;
  target.Timestamp = CaptureTime(hdr.ts);
  target.IsIPv4 = true;
  const Frame f(bytes, hdr.caplen);
  Network net;
  if (const S s = LinkLayer(f, linkType, net); s != S::kOk) return s;
  target.IsIPv4 = net.v4;
  return net.v4 ? IPv4(f, net.at, target) : IPv6(f, net.at, target);
}

std::unique_ptr<TcpPacket> NewPacket2(const pcap_pkthdr& hdr, const uint8_t* bytes,
                                      int32_t linkType) {
  auto seg = std::make_unique<TcpPacket>();
  if (NewPacketAllocless(hdr, bytes, linkType, *seg) != S::kOk) return nullptr;
  return seg;
}

}  // namespace rza::agents::proto::pcap::pkt
