/*
 * Start-up of the capture bindings; its body is empty.
 */
#include "agents/proto/pcap/init.h"

namespace rza::agents::proto::pcap {

void Init() {}

}  // namespace rza::agents::proto::pcap
