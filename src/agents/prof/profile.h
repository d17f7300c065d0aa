#pragma once
// The profile upload task: on request the agent profiles itself and sends
// each profile to the monitoring service.
//
// Start-up runs it on a plain task (a fault in it ends the process):
//
//   core::task::Go("prof.Profile", [&] {
//     auto err = prof::Profile(client, host_id, program_name, option_text);
//     log::Println(err);  // INFO: the error text, or "<nil>"
//   });

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/clock/clock.h"
#include "core/errors/error.h"

namespace rza::agents::prof {

// Hands one encoded profile of `type` to the service.
using Sender = std::function<core::errors::Error(std::string_view type, std::string_view bytes)>;

// What the capture cycle runs with.
struct Env {
  Sender send;
  core::clock::Clock* clock = &core::clock::Real();
  // Ends the cycle (without an error) at its next wait; the agent never
  // stops it, the process just ends.
  std::stop_token stop;
};

// Parses `option` ("<type>/<interval>"), logs "will send <type> profile
// every <interval>" and then, cycle after cycle: sets the type up, waits
// for the interval, captures the profile, sends it (WARN with the error on
// failure, INFO "sent profile OK" on success) and drops it. Returns only
// with an option error, an unknown type, a CPU profile that cannot start,
// or when `env.stop` is requested. On return the heap and block sampling
// rates are those it found at its start.
core::errors::Error Run(const Env& env, std::string_view option);

}  // namespace rza::agents::prof
