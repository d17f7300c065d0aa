// The frame decoder on arbitrary frames. Input: one byte choosing the link
// type, one choosing the wire length against the captured length, then the
// frame itself (libFuzzer's buffer is exactly that long, so AddressSanitizer
// sees any read past the captured bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agents/proto/pcap/pkt/packet.h"

namespace pkt = rza::agents::proto::pcap::pkt;

namespace {
constexpr int32_t kLinks[] = {pkt::kLinkNull, pkt::kLinkEthernet, pkt::kLinkLinuxSll, 105};

void Check(bool cond) {
  if (!cond) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t link = kLinks[data[0] & 3];
  const uint8_t* frame = data + 2;
  pcap_pkthdr hdr{};
  hdr.ts.tv_sec = 1700000000;
  hdr.caplen = static_cast<bpf_u_int32>(size - 2);
  hdr.len = hdr.caplen;
  if ((data[1] & 3) == 1) hdr.len = hdr.caplen + 1;
  if ((data[1] & 3) == 2 && hdr.caplen > 0) hdr.len = hdr.caplen - 1;

  pkt::TcpPacket seg;
  const pkt::PktDecodeStatus s = pkt::NewPacketAllocless(hdr, frame, link, seg);
  Check(!pkt::String(s).empty());
  const auto fresh = pkt::NewPacket2(hdr, frame, link);
  Check((fresh != nullptr) == (s == pkt::PktDecodeStatus::kOk));
  if (s != pkt::PktDecodeStatus::kOk) return 0;

  // A segment lies within the frame, headers included.
  Check(hdr.caplen == hdr.len);
  Check(seg.HeaderLen >= 40 && seg.HeaderLen <= 120);
  Check(seg.Payload.empty() || (seg.Payload.data() >= frame &&
                                seg.Payload.data() + seg.Payload.size() <= frame + hdr.caplen));
  Check(seg.Payload.size() + seg.HeaderLen <= hdr.caplen);
  Check(seg.Flags <= 0x1FF);
  Check(!seg.IsIPv4 || (seg.SrcAddr1 | seg.SrcAddr2 | seg.SrcAddr3 | seg.DstAddr1 | seg.DstAddr2 |
                        seg.DstAddr3) == 0);
  Check(!seg.IsRequest && !seg.Saved);
  Check(fresh->Seq == seg.Seq && fresh->Payload.data() == seg.Payload.data());
  return 0;
}
