#pragma once
// 64-bit identifiers derived from text or bytes by MD5 (query identifiers).

#include <array>
#include <cstdint>
#include <string_view>

namespace rza::core::ident {

using Md5Digest = std::array<unsigned char, 16>;

// The MD5 digest (RFC 1321) of `bytes`.
Md5Digest Md5(std::string_view bytes);

// The first 8 bytes of the MD5 digest of `bytes`, read big-endian.
uint64_t IDFromBytes(std::string_view bytes);

// As IDFromBytes for the bytes of `text`: "abc" gives 0x900150983CD24FB0.
uint64_t IDFromString(std::string_view text);

}  // namespace rza::core::ident
