#pragma once
// Identifiers of the lifecycle events.

#include <string>

namespace rza::agents::checkin {

// A new random event identifier: 32 lowercase hexadecimal digits.
std::string NewEventID();

}  // namespace rza::agents::checkin
