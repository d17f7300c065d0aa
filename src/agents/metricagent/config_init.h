#pragma once
// Start-up of the metrics agent between the entry routine's preparations and
// its tasks: load the options, print-and-exit options, required options, the
// API client and network, the configuration from the API, logging, the
// instance lock, the signal task, the configuration report, check-in, the
// query-text policy, the bindings' network namespace and the digester. It
// either returns with every process-wide value of settings.h in place or
// ends the process with a fixed status:
//
//   1 option loading; 0 help-secret, license, build-version (and help,
//   version); 3 no API token; 1 no host ID; 4 bad proxy; 7 configuration
//   fetch; 1 log type or destination; 5 lock; 1 binding namespace;
//   1 regular expressions.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api-client/records.h"
#include "config/config.h"
#include "core/errors/error.h"

namespace rza::agents::metricagent {

inline constexpr std::string_view kNoApiToken = "api-token flag required.";
inline constexpr std::string_view kNoHostId = "host-id flag required.";
inline constexpr std::string_view kBadProxy = "bad proxy:";
inline constexpr std::string_view kConfigFetchFailed = "failed to get config from the API:";
inline constexpr std::string_view kIllegalLogType = "illegal value for --log-type:";
inline constexpr std::string_view kIgnoringWhitelist =
    "Ignoring sample-text-whitelist due to error:";
// The value standing in for a secret in the configuration report.
inline constexpr std::string_view kMasked = "****";

inline constexpr int kStatusNoToken = 3;
inline constexpr int kStatusBadProxy = 4;
inline constexpr int kStatusAnotherInstance = 5;
inline constexpr int kStatusConfigFetch = 7;

// Runs start-up on the registry `Config`, whose descriptor must be filled
// and initialised (else the fault "Config not set"). `build_banner` is what
// --build-version prints and check-in sends.
void ConfigInit(std::string_view build_banner);

// The query IDs of the option sample-text-whitelist: items separated by ", "
// (a comma and one blank), each an unsigned 64-bit decimal number. The first
// item that does not parse makes the whole list void: its error is returned.
core::errors::Result<std::set<uint64_t>> ParseWhitelist(std::string_view text);

// The configuration as reported to the API: every option's current value,
// a secret's non-empty value replaced by kMasked and flagged sensitive.
api_client::ConfigData ConfigReport(const rza::config::CurrentOptions& current);

// The digester's length limit, its column-strip expressions and the
// comment-only text policy (SampleOnlyComments, CommentPattern), from the
// option values. On the first expression that does not compile: the text of
// the FATAL line that ends start-up with status 1.
std::optional<std::string> ConfigureDigester();

// The log destination of the option log-type. On a refused type or
// destination: the text of the FATAL line that ends start-up with status 1.
std::optional<std::string> ChooseLogDestination(std::string_view program, uint64_t host_id);

}  // namespace rza::agents::metricagent
