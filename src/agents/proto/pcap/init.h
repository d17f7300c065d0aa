#pragma once
// Start-up of the capture bindings.

namespace rza::agents::proto::pcap {

// The bindings keep no process-wide tables: the decode statuses and their
// texts are constants, and every counter lives in a handle. The entry
// routine calls it with the other decoder packages' start-ups, so the
// bindings are part of the program as those are; it opens nothing.
void Init();

}  // namespace rza::agents::proto::pcap
