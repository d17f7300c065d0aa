#pragma once
// The metrics agent's option set: 44 options on the registry, with their
// defaults, usage texts, hidden and sensitive marks.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "config/config.h"

namespace rza::agents::metricagent {

// log-max-size counts megabytes of this many bytes; the byte count is a
// signed 64-bit value, so the option takes no magnitude above the limit.
inline constexpr int64_t kLogSizeUnit = 1'000'000;
inline constexpr int64_t kLogMaxSizeLimit = std::numeric_limits<int64_t>::max() / kLogSizeUnit;

// Left out of the usage tables unless --help-secret asks for them, in this order.
const std::vector<std::string>& HiddenOptions();
// Options whose values are secrets: masked in the usage tables and in the
// configuration reported to the API, never logged.
const std::vector<std::string>& SensitiveOptions();
// Options whose values are URLs that may carry a password: the password is
// masked in the usage tables and in the configuration reported to the API.
const std::vector<std::string>& URLOptions();

// Registers the options on `c` (whose Name must be set), bound to the
// process-wide variables of settings.h, each set to its default; marks the
// hidden and sensitive ones.
void RegisterOptions(rza::config::Config& c);

}  // namespace rza::agents::metricagent
