#pragma once
// Ending the agent on SIGHUP, SIGINT or SIGTERM: the shutdown event and the
// program's shutdown procedure run together for at most 5.5 seconds, then one
// exit line tells how each ended and the process exits with status 0.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agents/signals/state_slot.h"
#include "api-client/client.h"

namespace rza::agents::signals {

inline constexpr std::chrono::milliseconds kShutdownLimit{5500};

// Markers of the exit line.
inline constexpr std::string_view kEventSent = "[event:sent]";
inline constexpr std::string_view kEventTimeout = "[event:timeout]";
inline constexpr std::string_view kExtraClean = "[extra:clean]";
inline constexpr std::string_view kExtraDirty = "[extra:dirty]";
inline constexpr std::string_view kExtraPanic = "[extra:panic]";
inline constexpr std::string_view kExtraTimeoutPrefix = "[extra:timeout:";

// The program's shutdown procedure: gets the signal and the state slot it
// writes its current step into; returns true when it finished cleanly.
using ExtraHandler = std::function<bool(int signal, StateSlot& slot)>;

// "hangup", "interrupt", "terminated"; "signal N" for any other.
std::string SignalText(int sig);

// What the shutdown of one signal needs.
struct Shutdown {
  std::shared_ptr<api_client::EventClient> events;  // the shutdown event's sink
  uint64_t host_id = 0;
  std::string program;
  std::string version;
  ExtraHandler extra;  // may be empty
  std::shared_ptr<StateSlot> slot = std::make_shared<StateSlot>();
};

// Posts the shutdown event and runs the extra handler, each in a task of its
// own, and waits until both have ended or `limit` has passed. Returns the
// exit line's operands joined by blanks: program, "version", version,
// "exiting on", the signal's text, the event marker, the extra marker.
// A fault in the extra handler is caught ("[extra:panic]"); one in the event
// task ends the process. Tasks still running are left to the process's end.
std::string RunShutdown(int sig, const Shutdown& s,
                        std::chrono::milliseconds limit = kShutdownLimit);

// RunShutdown, the exit line at INFO, and the end of the process with status 0.
[[noreturn]] void ExitOnSignal(int sig, const Shutdown& s);

// The signal task: subscribes to the three signals and handles the first one
// that arrives with ExitOnSignal. Never returns. The slot is shared by every
// signal it handles.
[[noreturn]] void HandleStandardSignals(const std::shared_ptr<api_client::Client>& client,
                                        uint64_t host_id, std::string program, std::string version,
                                        ExtraHandler extra);

}  // namespace rza::agents::signals
