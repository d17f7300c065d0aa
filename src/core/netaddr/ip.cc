/*
 * Parses IP address and CIDR texts, writes addresses back as text, and tests whether a network
 * holds an address. ParseIP goes through inet_pton, and IP::V6 folds an IPv4-mapped address to its
 * 4 bytes, so equality and FormatIP treat both spellings alike. IPNet keeps its address in the
 * 16-byte mapped form, with an IPv4 prefix shifted by 96 bits, and Contains compares To16 of the
 * address against it.
 */
#include "core/netaddr/ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <fmt/format.h>

#include "core/steady/steady.h"

namespace rza::core::netaddr {

namespace {

// The first 12 bytes of every IPv4-mapped IPv6 address (::ffff:0:0/96).
constexpr std::array<uint8_t, 12> kV4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool HasV4Prefix(const std::array<uint8_t, 16>& b) {
  return std::equal(kV4Prefix.begin(), kV4Prefix.end(), b.begin());
}

std::string FormatV6(std::span<const uint8_t> b) {
  uint16_t g[8];
  for (size_t i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // The first longest run of at least two zero groups.
  int best = -1, best_len = 1;
  // best_len starts at 1, so a single zero group is never shortened, and the strict ">" keeps the
  // first of two equal runs: groups 1,0,0,2,0,0,0,3 give best=4 and best_len=3.
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // The run is written as "::" and skipped; with the example above the output is "1:0:0:2::3",
    // and eight zero groups give just "::".
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // A colon is added only between two groups, never straight after "::".
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

}  // namespace

IP IP::V4(std::span<const uint8_t, 4> b) {
  IP ip;
  std::copy(b.begin(), b.end(), ip.bytes.begin());
  ip.size = 4;
  return ip;
}

IP IP::V6(std::span<const uint8_t, 16> b) {
  if (std::equal(kV4Prefix.begin(), kV4Prefix.end(), b.begin())) return V4(b.subspan<12, 4>());
  IP ip;
  std::copy(b.begin(), b.end(), ip.bytes.begin());
  ip.size = 16;
  return ip;
}

std::array<uint8_t, 16> IP::To16() const {
  if (size != 4) return bytes;
  std::array<uint8_t, 16> out{};
  std::copy(kV4Prefix.begin(), kV4Prefix.end(), out.begin());
  std::copy(bytes.begin(), bytes.begin() + 4, out.begin() + 12);
  return out;
}

RZA_STEADY std::optional<IP> ParseIP(std::string_view s) {
  // inet_pton reads a C string: an embedded NUL would hide what follows it.
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(s);
  uint8_t buf[16];
  // IPv4 is tried first; an IPv6 text with an embedded dotted tail still folds to 4 bytes through
  // IP::V6 when it is IPv4-mapped.
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1)
    return IP::V4(std::span<const uint8_t, 4>(buf, 4));
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return IP::V6(buf);
  return std::nullopt;
}

std::optional<IP> GetIP(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  if (s.front() == '[') {
    if (s.back() != ']') return std::nullopt;
    s = s.substr(1, s.size() - 2);
  }
  return ParseIP(s);
}

std::string FormatIP(const IP& ip) {
  std::span<const uint8_t> b = ip.Bytes();
  if (b.size() == 4) return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  if (b.size() == 16) return FormatV6(b);
  return "";
}

std::string GetIPStr(std::string_view s) {
  std::optional<IP> ip = GetIP(s);
  return ip ? FormatIP(*ip) : "";
}

bool IPNet::Contains(const IP& ip) const {
  const std::array<uint8_t, 16> b = ip.To16();
  if (HasV4Prefix(b) != HasV4Prefix(addr)) return false;
  int full = prefix / 8, rest = prefix % 8;
  if (std::memcmp(b.data(), addr.data(), static_cast<size_t>(full)) != 0) return false;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (b[static_cast<size_t>(full)] & mask) == (addr[static_cast<size_t>(full)] & mask);
}

std::optional<IPNet> ParseCIDR(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view addr = s.substr(0, slash), bits = s.substr(slash + 1);
  std::optional<IP> ip = ParseIP(addr);
  // The length is at most three digits, so n cannot overflow before the range check.
  if (!ip || bits.empty() || bits.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : bits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  bool v4 = addr.find(':') == std::string_view::npos;
  if (n > (v4 ? 32 : 128)) return std::nullopt;
  IPNet net;
  net.prefix = v4 ? n + 96 : n;
  net.addr = ip->To16();
  // Keep only the network part, as ParseCIDR's network does.
  for (int i = net.prefix; i < 128; ++i) {
    net.addr[static_cast<size_t>(i / 8)] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
  }
  return net;
}

}  // namespace rza::core::netaddr
