#pragma once
// The database connection loop: credentials from the API (or the program's
// defaults) are tried until a connection works, each failure reported as a
// "Database Connection Error" event, with growing waits between credential
// fetches. The shutdown procedure cancels it during a wait.
//
//   auto [conn, creds] = ConnectToDB("divoz", &events, {{"jolokia", "http://127.0.0.1:8778"}},
//                                    cancel.get_token(), TryConnecting, ConnectEnvFromOptions());

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include "agents/metricagent/queues.h"
#include "api-client/services.h"
#include "core/clock/clock.h"
#include "core/errors/error.h"

namespace rza::agents::metricagent {

inline constexpr std::string_view kConnectToDBTask = "connectToDB";
inline constexpr std::string_view kDatabaseConnectionError = "Database Connection Error";
inline constexpr std::string_view kCredentialTypeHeader = "X-Qm-Meta-Credential-Type";
inline constexpr std::chrono::seconds kCredentialErrorInterval{600};
inline constexpr int kStatusCannotConnect = 2;

inline constexpr std::string_view kDefaultsWorked =
    "Did not find any credentials for connecting to the database; using standard ones.";
inline constexpr std::string_view kNoCredentials =
    "Did not find any credentials for connecting to the database.";
inline constexpr std::string_view kHostCredentialsFailed =
    "Could not connect to database using provided Host credentials: ";
inline constexpr std::string_view kEnvironmentCredentialsFailed =
    "Could not connect to database using provided Environment credentials: ";

using Credentials = std::map<std::string, std::string>;

// One connection attempt: a connection (any value; empty on failure), the
// error, and the credentials of the working connection.
struct AttemptResult {
  std::any conn;
  core::errors::Error err;
  Credentials creds;
};
using ConnectAttempt =
    std::function<AttemptResult(const Credentials& creds, std::string_view binding)>;

// What the loop reads besides its arguments.
struct ConnectEnv {
  // The API's credentials for (host, host type).
  std::function<api_client::MapReply(uint64_t host, std::string_view host_type)> fetch;
  // Fetch credentials and retry; without it one failed attempt ends the
  // process with status 2.
  bool fetch_config = true;
  uint64_t host_id = 0;
  std::string binding;
  core::clock::Clock* clock = &core::clock::Real();
};

// The environment of the running agent: ApiClient, fetch-config, host-id, Binding.
ConnectEnv ConnectEnvFromOptions();

// The wait before the credential fetch that follows `attempts` earlier ones
// (none before the first).
std::chrono::seconds RetryDelay(int attempts);

struct Connected {
  std::any conn;  // empty when cancelled
  Credentials creds;
};

// Runs until a connection works (returned with the attempt's credentials) or
// `cancel` is requested during a wait (nothing returned). Reports to
// check-in as "connectToDB". Events go on `events` without waiting.
Connected ConnectToDB(std::string_view host_type, EventQueue* events, const Credentials& defaults,
                      std::stop_token cancel, const ConnectAttempt& attempt, const ConnectEnv& env);

}  // namespace rza::agents::metricagent
