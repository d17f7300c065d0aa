#pragma once
// Frame builders for the decoder tests: each layer is written byte by byte,
// big-endian, as it lies on the wire.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace rza::agents::proto::pcap::pkt::testing {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v >> 16));
  Put16(b, at + 2, static_cast<uint16_t>(v));
}
inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct TcpSpec {
  uint16_t sport = 40123;
  uint16_t dport = 9042;
  uint32_t seq = 0x11223344;
  uint32_t ack = 0xA0B0C0D0;
  uint16_t flags = 0x018;
  uint8_t offsetWords = 5;  // data offset; options are zero bytes
  std::string_view payload = "hello";
};

inline Bytes Tcp(const TcpSpec& s = {}) {
  const size_t hl = size_t{s.offsetWords < 5 ? uint8_t{5} : s.offsetWords} * 4;
  Bytes b(hl);
  Put16(b, 0, s.sport);
  Put16(b, 2, s.dport);
  Put32(b, 4, s.seq);
  Put32(b, 8, s.ack);
  Put16(b, 12, static_cast<uint16_t>(s.offsetWords << 12 | (s.flags & 0x1FF)));
  b.insert(b.end(), s.payload.begin(), s.payload.end());
  return b;
}

struct V4Spec {
  uint8_t version = 4;
  uint8_t ihlWords = 5;
  uint8_t proto = 6;
  int totalLen = -1;            // -1: header plus body
  uint16_t fragField = 0x4000;  // DF set, offset 0
  std::initializer_list<uint8_t> src = {10, 1, 2, 3};
  std::initializer_list<uint8_t> dst = {192, 168, 40, 5};
};

inline Bytes IPv4(const Bytes& body, const V4Spec& s = {}) {
  const size_t hl = size_t{s.ihlWords < 5 ? uint8_t{5} : s.ihlWords} * 4;
  Bytes b(hl);
  b[0] = static_cast<uint8_t>(s.version << 4 | s.ihlWords);
  Put16(b, 2, static_cast<uint16_t>(s.totalLen >= 0 ? s.totalLen : int(hl + body.size())));
  Put16(b, 6, s.fragField);
  b[8] = 64;
  b[9] = s.proto;
  std::copy(s.src.begin(), s.src.end(), b.begin() + 12);
  std::copy(s.dst.begin(), s.dst.end(), b.begin() + 16);
  return Cat(b, body);
}

struct V6Spec {
  uint8_t version = 6;
  uint8_t next = 6;
  int payloadLen = -1;  // -1: body size
};

// Source 2001:db8::17, destination fd00:1:2:3:4:5:6:7.
inline Bytes IPv6(const Bytes& body, const V6Spec& s = {}) {
  Bytes b(40);
  b[0] = static_cast<uint8_t>(s.version << 4);
  Put16(b, 4, static_cast<uint16_t>(s.payloadLen >= 0 ? s.payloadLen : int(body.size())));
  b[6] = s.next;
  b[7] = 64;
  const uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x17};
  const uint8_t dst[16] = {0xfd, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7};
  std::copy(std::begin(src), std::end(src), b.begin() + 8);
  std::copy(std::begin(dst), std::end(dst), b.begin() + 24);
  return Cat(b, body);
}

// Ethernet: MAC addresses, then each type of `types` (tags get a 2-byte TCI
// before the next type), then the body.
inline Bytes Eth(std::initializer_list<uint16_t> types, const Bytes& body) {
  Bytes b(12, 0xAA);
  for (size_t i = 0; i < types.size(); ++i) {
    b.resize(b.size() + 2);
    Put16(b, b.size() - 2, types.begin()[i]);
    if (i + 1 < types.size()) b.resize(b.size() + 2, 0x01);  // TCI
  }
  return Cat(b, body);
}

// Linux cooked: 14 bytes of packet type and link-layer address, then the
// types as for Eth.
inline Bytes Sll(std::initializer_list<uint16_t> types, const Bytes& body) {
  Bytes b(14, 0);
  Put16(b, 2, 772);
  for (size_t i = 0; i < types.size(); ++i) {
    b.resize(b.size() + 2);
    Put16(b, b.size() - 2, types.begin()[i]);
    if (i + 1 < types.size()) b.resize(b.size() + 2, 0x01);
  }
  return Cat(b, body);
}

// BSD loopback: the address family in host byte order.
inline Bytes Null(uint32_t family, const Bytes& body) {
  Bytes b(4);
  std::memcpy(b.data(), &family, 4);
  return Cat(b, body);
}

}  // namespace rza::agents::proto::pcap::pkt::testing
