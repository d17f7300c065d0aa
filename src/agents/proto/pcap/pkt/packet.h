#pragma once
// The frame decoder: one captured link-layer frame (Linux cooked, Ethernet
// or BSD loopback) carrying IPv4 or IPv6 and TCP becomes one TcpPacket.
//
//   pkt::TcpPacket seg;
//   if (pkt::NewPacketAllocless(*hdr, bytes, DLT_EN10MB, seg) == pkt::PktDecodeStatus::kOk) {
//     use(seg.Seq, seg.Payload);   // Payload points into `bytes`
//   }
//
// Every read of the frame stays within the header's captured length.

#include <pcap/pcap.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace rza::agents::proto::pcap::pkt {

// Capture time with nanosecond resolution since the Unix epoch.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// One decoded TCP segment.
struct TcpPacket {
  // Addresses hold the address bytes in wire order (no byte swap): IPv4 in
  // word 0 with the other three 0, IPv6 in all four.
  uint32_t DstAddr0 = 0;
  uint32_t DstAddr1 = 0;
  uint32_t DstAddr2 = 0;
  uint32_t DstAddr3 = 0;
  uint32_t SrcAddr0 = 0;
  uint32_t SrcAddr1 = 0;
  uint32_t SrcAddr2 = 0;
  uint32_t SrcAddr3 = 0;
  uint32_t AckSeq = 0;  // host order, as are the other numbers below
  uint32_t Seq = 0;
  uint16_t Source = 0;
  uint16_t Dest = 0;
  uint16_t Flags = 0;      // the nine flag bits, 0x100 (NS) down to 0x001 (FIN)
  uint16_t HeaderLen = 0;  // IP header plus TCP header, in bytes
  bool IsRequest = false;  // for the consumer; the decoder never sets it
  bool Saved = false;      // for the consumer; the decoder never sets it
  bool IsIPv4 = false;
  Time Timestamp{};
  // The TCP payload: a view into the captured frame, valid only as long as
  // the frame's buffer is.
  std::span<const uint8_t> Payload;
};

// The outcome of decoding one frame; also the index of the handle's error
// counters.
enum class PktDecodeStatus : uint8_t {
  kOk = 0,        // decoded
  kLong = 1,      // captured length exceeds the length on the wire
  kShort = 2,     // frame or a needed header not wholly captured
  kSll = 3,       // Linux cooked header with an unhandled protocol type
  kEth = 4,       // Ethernet frame with an unhandled type
  kBsd = 5,       // loopback header with an unhandled address family
  kUnkDlt = 6,    // link type not handled
  kInvIp4 = 7,    // not IPv4 carrying TCP, header below 20 bytes, or a later fragment
  kInvTcp4 = 8,   // TCP header below 20 bytes in IPv4
  kInv4 = 9,      // IPv4 total length does not cover both headers, or passes the capture
  kInvIp6 = 10,   // not IPv6 with TCP as the next header
  kInvTcp6 = 11,  // TCP header below 20 bytes in IPv6
  kInv6 = 12,     // IPv6 payload length does not cover TCP's header, or passes the capture
  kUnknown = 13,  // any failure of the allocating decode, which does not learn the status
};

// Number of statuses, and of the handle's error counters.
inline constexpr size_t kPktDecodeStatusCount = 14;

// The status's text ("ok", "long", ...); values above 13 give "unknown".
std::string_view String(PktDecodeStatus s);

// Link types handled (libpcap's DLT numbers).
inline constexpr int32_t kLinkNull = 0;        // BSD loopback
inline constexpr int32_t kLinkEthernet = 1;    // Ethernet, 802.1Q and QinQ tags
inline constexpr int32_t kLinkLinuxSll = 113;  // Linux cooked capture v1

// Decodes the frame of `hdr.caplen` bytes at `bytes` into `target`. On kOk
// the target holds the segment and its Payload points into `bytes`; on any
// other status its fields are unspecified. IsRequest and Saved are never
// touched. Allocates nothing.
PktDecodeStatus NewPacketAllocless(const pcap_pkthdr& hdr, const uint8_t* bytes, int32_t linkType,
                                   TcpPacket& target);

// As NewPacketAllocless into a new zeroed record; none on any status but kOk.
std::unique_ptr<TcpPacket> NewPacket2(const pcap_pkthdr& hdr, const uint8_t* bytes,
                                      int32_t linkType);

}  // namespace rza::agents::proto::pcap::pkt
