/*
 * Maps each decode status to its short text through a table indexed by the enum's value.
 */
#include <array>

#include "agents/proto/pcap/pkt/packet.h"

namespace rza::agents::proto::pcap::pkt {

namespace {
constexpr std::array<std::string_view, kPktDecodeStatusCount> kTexts = {
    "ok",     "long",    "short", "sll",    "eth",     "bsd",  "unkdlt",
    "invip4", "invtcp4", "inv4",  "invip6", "invtcp6", "inv6", "unknown",
};
}  // namespace

std::string_view String(PktDecodeStatus s) {
  const auto i = static_cast<size_t>(s);
  // A value outside the table, such as 14 or more, falls back to the last entry, "unknown".
  return i < kTexts.size() ? kTexts[i] : kTexts.back();
}

}  // namespace rza::agents::proto::pcap::pkt
