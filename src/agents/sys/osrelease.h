#pragma once
// The running kernel's release text, as the namespace support check reads it.

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::agents::sys {

inline constexpr std::string_view kOsReleasePath = "/proc/sys/kernel/osrelease";

// The kernel release ("6.1.0-18-amd64"): the file's text up to its first line
// feed, or all of it when it has none. On a read failure: "" and the error.
core::errors::Result<std::string> GetOsRelease();

// GetOsRelease on another file (tests).
core::errors::Result<std::string> ReadOsRelease(const std::string& path);

}  // namespace rza::agents::sys
