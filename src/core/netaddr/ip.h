#pragma once
// IP addresses read from and written as text, and networks, as Go's net
// package reads and compares them: an IPv4 address and its IPv4-mapped IPv6
// form are the same address.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rza::core::netaddr {

// An IP address of 4 bytes (IPv4, also for an IPv4-mapped IPv6 address) or
// 16 bytes (IPv6); size 0 is no address.
struct IP {
  std::array<uint8_t, 16> bytes{};
  uint8_t size = 0;

  static IP V4(std::span<const uint8_t, 4> b);
  // A 16-byte address; an IPv4-mapped one (::ffff:a.b.c.d) becomes its 4 bytes.
  static IP V6(std::span<const uint8_t, 16> b);

  bool empty() const { return size == 0; }
  bool Is4() const { return size == 4; }
  std::span<const uint8_t> Bytes() const { return {bytes.data(), size}; }
  // The 16-byte form: an IPv4 address as its IPv4-mapped IPv6 address.
  std::array<uint8_t, 16> To16() const;
  friend bool operator==(const IP& a, const IP& b) {
    return a.size == b.size &&
           std::equal(a.bytes.begin(), a.bytes.begin() + a.size, b.bytes.begin());
  }
};

// net.ParseIP: an IPv4 address in dotted decimal (no leading zeros) or an
// IPv6 address in text form; no brackets, no zone, no port.
std::optional<IP> ParseIP(std::string_view s);

// ParseIP of a text that may also stand in brackets (both or neither), as
// listen addresses are written: "[10.0.0.1]" and "[::1]" are addresses,
// "[10.0.0.1" is none, and so are texts shorter than 2 characters.
std::optional<IP> GetIP(std::string_view s);

// Dotted decimal for 4 bytes; for 16 the RFC 5952 form (lower-case hex,
// leading zeros dropped, the first longest run of two or more zero groups
// written "::"). An empty address gives "".
std::string FormatIP(const IP& ip);

// FormatIP of GetIP(s), or "" when `s` is no address.
std::string GetIPStr(std::string_view s);

// A network: its address (host bits cleared) in 16 bytes and a prefix length
// counted over those 16 bytes.
struct IPNet {
  std::array<uint8_t, 16> addr{};
  int prefix = 0;

  // IPv4 networks hold only IPv4 addresses, and IPv6 ones ("::/0" too) only
  // IPv6 ones, unless spelled in IPv4-mapped form.
  bool Contains(const IP& ip) const;
};

// net.ParseCIDR: "a.b.c.d/n" (n up to 32) or "v6/n" (n up to 128).
std::optional<IPNet> ParseCIDR(std::string_view s);

}  // namespace rza::core::netaddr
