/*
 * Builds the capture synchronisation mode table and resets stream positions to their start.
 */
#include "agents/proto/tcp/sniffer/sniffer.h"

namespace rza::agents::proto::tcp::sniffer {

const std::map<CapSyncMode, std::string_view>& CapSyncModeMap() {
  static const std::map<CapSyncMode, std::string_view> m = {{0, "sync"}, {1, "async"}, {2, "auto"}};
  return m;
}

// Calling the accessor builds its static table here, at start-up, rather than on a task's first
// call.
void Init() { CapSyncModeMap(); }

void Offset::Reset() {
  packetIx = 0;
  packetOffset = 0;
}

}  // namespace rza::agents::proto::tcp::sniffer
