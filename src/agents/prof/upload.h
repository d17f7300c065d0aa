#pragma once
// prof.Profile: the profile upload task as start-up runs it, sending each
// profile with the API client (POST /hosts/<host>/agents/<agent>/profiles/<type>,
// the bytes as one base64 JSON string).
//
// Start-up step 22 runs it on a plain task, outside the fault-tolerant
// runner, so that a fault in it ends the process:
//
//   if (!profiling.empty()) {
//     core::task::Go("prof.Profile", [&client, host, name = program_name, profiling] {
//       log::Print(agents::prof::Profile(client, host, name, profiling));  // INFO: text or <nil>
//     });
//   }
//
// and the agent program links rza_agents_prof_heaphook for the heap profile.

#include <cstdint>
#include <string>

#include "agents/prof/profile.h"
#include "api-client/client.h"
#include "core/errors/error.h"

namespace rza::agents::prof {

// A sender that uploads through `client` for `host` and `agent`; the client
// must outlive it.
Sender ApiSender(api_client::Client& client, uint64_t host, std::string agent);

// Runs for ever; returns only with an error of the option or of the CPU
// profile's start (see Run).
core::errors::Error Profile(api_client::Client& client, uint64_t host, std::string agent,
                            const std::string& option);

}  // namespace rza::agents::prof
