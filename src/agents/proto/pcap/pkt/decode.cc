#include <cstring>
#include <limits>
#include <optional>

#include "agents/proto/pcap/pkt/packet.h"

namespace rza::agents::proto::pcap::pkt {

namespace {

using S = PktDecodeStatus;

// N bytes of a frame, found wholly captured. Reads take their position as a
// template argument, so that a read past the N bytes does not compile.
template <size_t N>
class Window {
 public:
  explicit Window(const uint8_t* p) : p_(p) {}
  template <size_t I>
  uint8_t U8() const {
    static_assert(I < N);
    return p_[I];
  }
  template <size_t I>
  uint16_t Be16() const {
    static_assert(I + 2 <= N);
    return static_cast<uint16_t>(p_[I] << 8 | p_[I + 1]);
  }
  template <size_t I>
  uint32_t Be32() const {
    return uint32_t{Be16<I>()} << 16 | Be16<I + 2>();
  }
  // Four bytes as they lie in memory: wire order for addresses, host order
  // for the loopback header's address family.
  template <size_t I>
  uint32_t Raw32() const {
    static_assert(I + 4 <= N);
    uint32_t v;
    std::memcpy(&v, p_ + I, 4);
    return v;
  }

 private:
  const uint8_t* p_;
};

// The captured bytes of one frame: windows are handed out only where they
// lie within the captured length.
class Frame {
 public:
  Frame(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  bool Has(size_t off, size_t n) const { return off <= size_ && n <= size_ - off; }

  template <size_t N>
  std::optional<Window<N>> At(size_t off) const {
    if (!Has(off, N)) return std::nullopt;
    return Window<N>(data_ + off);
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
    const auto w = f.At<2>(p + 14);
    if (!w) return S::kShort;
    const uint16_t type = w->Be16<0>();
    if (type == kTypeIPv4 || type == kTypeIPv6) {
      net = {p + 16, type == kTypeIPv4};
      return S::kOk;
    }
    if (IsVlanTag(type)) continue;
    // An unknown type followed 4 bytes on by an IP type: a 4-byte
    // encapsulation header to step over.
    const auto after = f.At<2>(p + 18);
    if (!after) return S::kShort;
    const uint16_t next = after->Be16<0>();
    if (next != kTypeIPv4 && next != kTypeIPv6) return S::kSll;
  }
}

S Ethernet(const Frame& f, Network& net) {
  for (size_t p = 0;; p += 4) {
    const auto w = f.At<2>(p + 12);
    if (!w) return S::kShort;
    const uint16_t type = w->Be16<0>();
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
  const auto w = f.At<4>(0);
  if (!w) return S::kShort;
  switch (w->Raw32<0>()) {
    case 2:
      net = {4, true};
      return S::kOk;
    case 24:  // AF_INET6: NetBSD and OpenBSD (24), FreeBSD (28), Darwin (30)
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

// The TCP header at t: its length from the data-offset nibble, none when
// that byte was not captured.
std::optional<size_t> TcpHeaderLen(const Frame& f, size_t t) {
  const auto w = f.At<13>(t);
  if (!w) return std::nullopt;
  return static_cast<size_t>(w->U8<12>() >> 4) * 4;
}

// Ports, sequence numbers and flags of the TCP header at t, which the caller
// has found wholly captured.
S TcpFields(const Frame& f, size_t t, TcpPacket& seg) {
  const auto w = f.At<20>(t);
  if (!w) return S::kShort;
  seg.Source = w->Be16<0>();
  seg.Dest = w->Be16<2>();
  seg.Seq = w->Be32<4>();
  seg.AckSeq = w->Be32<8>();
  seg.Flags = w->Be16<12>() & 0x01FF;
  return S::kOk;
}

S IPv4(const Frame& f, size_t i, TcpPacket& seg) {
  const auto first = f.At<10>(i);
  if (!first) return S::kShort;
  const uint8_t verIhl = first->U8<0>();
  if (verIhl >> 4 != 4 || first->U8<9>() != 6) return S::kInvIp4;
  const auto h = f.At<20>(i);
  if (!h) return S::kShort;
  seg.SrcAddr0 = h->Raw32<12>();
  seg.DstAddr0 = h->Raw32<16>();
  seg.SrcAddr1 = seg.SrcAddr2 = seg.SrcAddr3 = 0;
  seg.DstAddr1 = seg.DstAddr2 = seg.DstAddr3 = 0;
  const size_t ipLen = static_cast<size_t>(verIhl & 0x0F) * 4;
  if (ipLen < 20) return S::kInvIp4;
  // A fragment past offset 0 starts with payload bytes, not a TCP header.
  if ((h->Be16<6>() & 0x1FFF) != 0) return S::kInvIp4;
  const size_t t = i + ipLen;
  const auto tcpLen = TcpHeaderLen(f, t);
  if (!tcpLen) return S::kShort;
  if (*tcpLen < 20) return S::kInvTcp4;
  const size_t total = h->Be16<2>();
  if (total < ipLen + *tcpLen || !f.Has(i, total)) return S::kInv4;
  seg.HeaderLen = static_cast<uint16_t>(ipLen + *tcpLen);
  // Ethernet padding after the IP packet is not payload.
  seg.Payload = f.Bytes(t + *tcpLen, total - seg.HeaderLen);
  return TcpFields(f, t, seg);
}

S IPv6(const Frame& f, size_t i, TcpPacket& seg) {
  const auto first = f.At<7>(i);
  if (!first) return S::kShort;
  // Extension headers are not followed.
  if (first->U8<0>() >> 4 != 6 || first->U8<6>() != 6) return S::kInvIp6;
  const auto h = f.At<40>(i);
  if (!h) return S::kShort;
  seg.SrcAddr0 = h->Raw32<8>();
  seg.SrcAddr1 = h->Raw32<12>();
  seg.SrcAddr2 = h->Raw32<16>();
  seg.SrcAddr3 = h->Raw32<20>();
  seg.DstAddr0 = h->Raw32<24>();
  seg.DstAddr1 = h->Raw32<28>();
  seg.DstAddr2 = h->Raw32<32>();
  seg.DstAddr3 = h->Raw32<36>();
  const size_t t = i + 40;
  const auto tcpLen = TcpHeaderLen(f, t);
  if (!tcpLen) return S::kShort;
  if (*tcpLen < 20) return S::kInvTcp6;
  const size_t payloadLen = h->Be16<4>();
  if (payloadLen < *tcpLen || !f.Has(t, payloadLen)) return S::kInv6;
  seg.HeaderLen = static_cast<uint16_t>(40 + *tcpLen);
  seg.Payload = f.Bytes(t + *tcpLen, payloadLen - *tcpLen);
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
