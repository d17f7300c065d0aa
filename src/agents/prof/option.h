#pragma once
// The profiling request: the option text "<type>/<interval>", e.g. cpu/30s.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::agents::prof {

struct Request {
  std::string type;     // not checked here: an unknown type is refused later
  int64_t interval_ns;  // always positive
};

// Errors: "prof: option '<text>' isn't type/duration" unless the text has
// exactly one "/"; "prof: bad duration in option '<text>': <parser error>"
// when the interval does not parse, and with "interval must be positive"
// when it is zero or below (the uploads would follow one another without
// a pause).
core::errors::Result<Request> ParseOption(std::string_view text);

}  // namespace rza::agents::prof
