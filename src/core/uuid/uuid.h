#pragma once
// Random identifiers in hexadecimal (event identifiers).

#include <sys/types.h>
#include <cstddef>
#include <string>

namespace rza::core::uuid {

// `size` bytes (16 by default) from the kernel's cryptographically secure
// random source, as 2*size lowercase hex digits. Waits until the source has
// delivered every byte. A negative size is a fault; 0 gives "".
//
// A source that fails is a fault too: an identifier made of fewer random
// bytes, or a repeated one, would let two events share an identity.
std::string Rand(int size = 16);

namespace detail {
// A read from a random source, with getrandom(2)'s contract: the number of
// bytes written (possibly fewer than asked), or -1 with errno set.
using ReadFn = ssize_t (*)(void* buf, size_t len);

// Fills buf[0..len) from `read`, retrying short reads and EINTR; any other
// failure is a fault. Rand uses getrandom(2); tests hand in failing sources.
void Fill(unsigned char* buf, size_t len, ReadFn read);

// Lowercase hex of the bytes, high nibble first.
std::string Hex(const unsigned char* buf, size_t len);
}  // namespace detail

}  // namespace rza::core::uuid
