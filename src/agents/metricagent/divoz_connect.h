#pragma once
// The connection loop for Cassandra: the Jolokia endpoint of the credentials
// (or the defaults), proven by asking it for its version.

#include <memory>
#include <stop_token>
#include <string_view>

#include "agents/metricagent/connect.h"
#include "agents/metricagent/jolokia.h"

namespace rza::agents::metricagent {

inline constexpr std::string_view kHostType = "divoz";
inline constexpr std::string_view kDefaultJolokiaURL = "http://127.0.0.1:8778";

// {"jolokia": kDefaultJolokiaURL}.
const Credentials& DefaultCredentials();

// Builds a connection from the credentials' "jolokia" URL and asks it for
// its version; the connection (a std::shared_ptr<DivozDB>) on success. The
// binding is not used. Errors never show a password.
AttemptResult TryConnecting(const Credentials& creds, std::string_view binding);

// ConnectToDB for Cassandra with the agent's environment: the connection,
// or null when cancelled.
std::shared_ptr<DivozDB> ConnectToDivoz(EventQueue* events, std::stop_token cancel,
                                        const ConnectEnv& env);

}  // namespace rza::agents::metricagent
