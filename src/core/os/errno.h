#pragma once
// System error texts in the form the agent's messages use: the C library's
// message with a lower-case first letter ("no such file or directory"), and
// the "op path: message" form of a failed file operation.

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::core::os {

// The C library's message for a system error number as it writes it, e.g.
// "Resource temporarily unavailable". Unlike std::strerror, safe to call
// from several threads at once.
std::string Strerror(int err);

// The message of a system error number, e.g. "resource temporarily unavailable".
std::string ErrnoText(int err);

// "op path: message", e.g. "open /var/lock/x: permission denied".
errors::Error PathError(std::string_view op, std::string_view path, int err);
// The same form with a message of the caller's, e.g. "write /var/log/x.log: short write".
errors::Error PathError(std::string_view op, std::string_view path, std::string_view message);

}  // namespace rza::core::os
