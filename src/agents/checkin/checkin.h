#pragma once
// The check-in itself: about once a minute the task table goes to the service
// together with the agent's identity, and the two lifecycle events.

#include <cstdint>
#include <memory>
#include <string_view>

#include "api-client/client.h"
#include "core/chan/chan.h"
#include "core/clock/clock.h"
#include "core/ts/ts.h"

namespace rza::agents::checkin {

// Fills the agent's identity (process ID, version, start second, build
// identifier: the last blank-separated word of `build_info`) and remembers
// the client and the agent name of the check-in endpoint.
void Setup(std::string_view name, std::string_view version, std::string_view build_info,
           std::shared_ptr<api_client::Client> client);

// The build identifier in a build information text ("" when it has no blank after its start).
std::string BuildIdentifier(std::string_view build_info);

// One check-in; the outcome is logged. Setup must have run (else a fault).
void Send(uint64_t host_id);

// The second of the next check-in after one made at `now`: inside the minute
// that starts at `now` rounded up to a whole minute, at a second picked by
// the minute and the host.
core::ts::Ts NextCheckin(core::ts::Ts now, uint64_t host_id);

// The check-in task: checks in on the first tick, then on the first tick at
// or after each NextCheckin. Returns when the tick queue is closed.
void SendLoop(uint64_t host_id, core::chan::Chan<core::clock::WallTime>& ticks,
              core::clock::Clock& clock = core::clock::Real());

// Posts "Agent Startup" ("<name> starting version <version>") through the sink.
void SendStartupEvent(api_client::EventClient& events, uint64_t host_id, std::string_view name,
                      std::string_view version);

// Posts "Agent Shutdown" with the message through the sink.
void SendShutdownEvent(api_client::EventClient& events, uint64_t host_id, std::string_view message);

}  // namespace rza::agents::checkin
