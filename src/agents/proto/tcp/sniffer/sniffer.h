#pragma once
// Capture settings shared by the capture-side protocol decoders, and the
// position in a captured stream that a decoder keeps per direction.

#include <cstdint>
#include <map>
#include <string_view>

namespace rza::agents::proto::tcp::sniffer {

// Whether addresses are taken from the capture library rather than the
// system. Nothing in this program reads it.
inline constexpr bool usePcapToFetchAddr = false;

// The shortest capture read time-out. Nothing in this program reads it.
inline constexpr int32_t minSnifferTimeout = 25;

// How captured packets are handed to the decoders.
using CapSyncMode = uint8_t;

// The capture synchronisation modes by their names: 0 "sync", 1 "async", 2 "auto".
const std::map<CapSyncMode, std::string_view>& CapSyncModeMap();

// Builds the settings that are not constants (CapSyncModeMap). The entry
// routine calls it once before any task starts.
void Init();

// A position in a captured stream.
struct Offset {
  uint32_t packetIx = 0;      // index of the packet
  uint32_t packetOffset = 0;  // offset within it

  // Back to the start of the stream.
  void Reset();

  friend bool operator==(const Offset&, const Offset&) = default;
};

}  // namespace rza::agents::proto::tcp::sniffer
