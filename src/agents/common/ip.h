#pragma once
// IP addresses read from and written as text.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rza::agents::common {

// An IP address of 4 bytes (IPv4) or 16 bytes (IPv6); size 0 is no address.
struct IP {
  std::array<uint8_t, 16> bytes{};
  uint8_t size = 0;

  static IP V4(std::span<const uint8_t, 4> b);
  // A 16-byte address; an IPv4-mapped one (::ffff:a.b.c.d) becomes its 4 bytes.
  static IP V6(std::span<const uint8_t, 16> b);

  bool empty() const { return size == 0; }
  std::span<const uint8_t> Bytes() const { return {bytes.data(), size}; }
  friend bool operator==(const IP& a, const IP& b) {
    return a.size == b.size &&
           std::equal(a.bytes.begin(), a.bytes.begin() + a.size, b.bytes.begin());
  }
};

// The address in `s`: dotted-decimal IPv4 or textual IPv6, optionally in
// brackets (both or neither). IPv4 and IPv4-mapped IPv6 addresses give 4
// bytes, other IPv6 addresses 16. Host names, zones and anything shorter
// than 2 characters give none.
std::optional<IP> GetIP(std::string_view s);

// Dotted decimal for 4 bytes; for 16 the RFC 5952 form (lower-case hex,
// leading zeros dropped, the first longest run of two or more zero groups
// written "::"). An empty address gives "".
std::string FormatIP(const IP& ip);

// FormatIP of GetIP(s), or "" when `s` is no address.
std::string GetIPStr(std::string_view s);

}  // namespace rza::agents::common
