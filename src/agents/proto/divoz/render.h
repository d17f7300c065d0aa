#pragma once
// How the decoders' debug lines show what a peer sent. Texts from a peer are
// escaped, so that a query text, class name or user name can neither break a
// log line nor forge one.

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace rza::agents::proto::divoz {

// `s` with Go's string escapes (\n, \x01, \", ...), without the quotes.
std::string Escape(std::string_view s);
// Bytes as numbers: [1 2 3].
std::string ShowBytes(std::span<const uint8_t> b);
// A text map with escaped keys and values, sorted: map[a:b c:d].
std::string ShowMap(const std::map<std::string, std::string>& m);

}  // namespace rza::agents::proto::divoz
