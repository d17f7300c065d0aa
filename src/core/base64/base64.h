#pragma once
// Standard base64 (RFC 4648, with padding), as Go's base64.StdEncoding writes it.

#include <string>
#include <string_view>

namespace rza::core::base64 {

std::string Encode(std::string_view in);

}  // namespace rza::core::base64
