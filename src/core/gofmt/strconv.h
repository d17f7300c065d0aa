#pragma once
// Go's strconv parsers with their exact results and error texts, so that
// option values and other texts read the way the Go programs this system
// talks to read them:
//
//   ParseInt("0x1f", 0, 64)  -> 31
//   ParseInt("x", 0, 64)     -> error `strconv.ParseInt: parsing "x": invalid syntax`
//   ParseUint("-1", 10, 64)  -> error `strconv.ParseUint: parsing "-1": invalid syntax`
//   ParseFloat("1e400", 64)  -> +Inf and `strconv.ParseFloat: parsing "1e400": value out of range`
//
// On an error the value is Go's too: 0 for a malformed text, the largest
// magnitude with the text's sign for one out of range (an infinity for floats).

#include <cstdint>
#include <string_view>

#include "core/errors/error.h"

namespace rza::core::gofmt {

// strconv.ParseInt: optional sign; base 2..36, or 0 for the base given by the
// prefix ("0x", "0o", "0b", a leading "0" for octal, else decimal; with base 0
// underscores may separate digits). bit_size 0 means 64.
errors::Result<int64_t> ParseInt(std::string_view s, int base, int bit_size);

// strconv.ParseUint: as ParseInt without a sign.
errors::Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size);

// strconv.ParseFloat: decimal or hexadecimal (with a "p" exponent) floating
// point, "inf", "infinity" and "nan" in any case; bit_size 32 rounds to float.
errors::Result<double> ParseFloat(std::string_view s, int bit_size);

// strconv.ParseBool: "1", "t", "T", "TRUE", "true", "True" and their false
// counterparts "0", "f", "F", "FALSE", "false", "False".
errors::Result<bool> ParseBool(std::string_view s);

}  // namespace rza::core::gofmt
