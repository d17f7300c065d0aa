// The agent's two lifecycle events, posted directly (not through the events queue).

#include <fmt/format.h>

#include "agents/checkin/checkin.h"
#include "core/uuid/uuid.h"
#include "log/log.h"

namespace rza::agents::checkin {

namespace {
constexpr std::string_view kStartupType = "Agent Startup";
constexpr std::string_view kShutdownType = "Agent Shutdown";
constexpr std::string_view kInfoLevel = "info";

// Every lifecycle event is level "info" and gets the current second and a fresh random UUID; only
// the type and message differ.
api_client::Event LifecycleEvent(uint64_t host_id, std::string_view type, std::string message) {
  api_client::Event e;
  e.Start = core::ts::Now().Seconds();
  e.UUID = core::uuid::Rand();
  e.Host = host_id;
  e.Type = std::string(type);
  e.Level = std::string(kInfoLevel);
  e.Message = std::move(message);
  return e;
}
}  // namespace

void SendStartupEvent(api_client::EventClient& events, uint64_t host_id, std::string_view name,
                      std::string_view version) {
  // Only the error is looked at. The response is ignored, and the outcome is only logged, never
  // returned.
  auto [resp, err] = events.Create(
      LifecycleEvent(host_id, kStartupType, fmt::format("{} starting version {}", name, version)));
  if (err) {
    log::Printf("could not send agent startup event to API");
  } else {
    log::Printf("sent agent startup event to API");
  }
}

void SendShutdownEvent(api_client::EventClient& events, uint64_t host_id,
                       std::string_view message) {
  // Logged before the request. A failure logs the error, and a success logs nothing more.
  log::Printf("sending shutdown event");
  auto [resp, err] = events.Create(LifecycleEvent(host_id, kShutdownType, std::string(message)));
  if (err) log::Println("could not send shutdown event:", err);
}

}  // namespace rza::agents::checkin
