// The signal task: the process-level subscription, wired to the shutdown.

#include "agents/signals/signals.h"
#include "core/signals/signals.h"

namespace rza::agents::signals {

void HandleStandardSignals(const std::shared_ptr<api_client::Client>& client, uint64_t host_id,
                           std::string program, std::string version, ExtraHandler extra) {
  Shutdown s;
  // The events handle lives as long as the client it belongs to.
  s.events = std::shared_ptr<api_client::EventClient>(client, &client->Events);
  s.host_id = host_id;
  s.program = std::move(program);
  s.version = std::move(version);
  s.extra = std::move(extra);
  core::signals::HandleStandardSignals([&s](int sig) { ExitOnSignal(sig, s); });
}

}  // namespace rza::agents::signals
