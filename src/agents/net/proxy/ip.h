#pragma once
// IP address literals and networks as Go's net package reads and compares
// them: an IPv4 address and its IPv4-mapped IPv6 form are the same address.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rza::agents::net::proxy {

// An address in 16 bytes; IPv4 addresses are held in their IPv4-mapped form.
struct IPAddr {
  std::array<uint8_t, 16> bytes{};

  // An IPv4 address (or IPv4-mapped IPv6 literal).
  bool Is4() const;
  friend bool operator==(const IPAddr&, const IPAddr&) = default;
};

// net.ParseIP: dotted decimal IPv4 or textual IPv6; no brackets, no zone.
std::optional<IPAddr> ParseIP(std::string_view s);

// A network: an address and a prefix length counted over 16 bytes.
struct IPNet {
  IPAddr addr;
  int prefix = 0;

  bool Contains(const IPAddr& ip) const;
};

// net.ParseCIDR: "a.b.c.d/n" (n up to 32) or "v6/n" (n up to 128).
std::optional<IPNet> ParseCIDR(std::string_view s);

}  // namespace rza::agents::net::proxy
