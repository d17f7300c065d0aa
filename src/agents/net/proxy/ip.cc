/*
 * Parses and compares IP addresses and CIDR networks in a single 16-byte form. ParseIP stores IPv4
 * text behind the 12 bytes of kV4Prefix, so both families compare byte by byte, and Is4 tests for
 * that prefix. ParseCIDR counts the prefix length in bits over all 16 bytes and clears the host
 * bits; Contains then compares whole bytes and one masked byte.
 */
#include "agents/net/proxy/ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace rza::agents::net::proxy {

namespace {
constexpr std::array<uint8_t, 12> kV4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool HasV4Prefix(const IPAddr& a) { return std::memcmp(a.bytes.data(), kV4Prefix.data(), 12) == 0; }
}  // namespace

bool IPAddr::Is4() const { return HasV4Prefix(*this); }

std::optional<IPAddr> ParseIP(std::string_view s) {
  std::string text(s);
  IPAddr out;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memcpy(out.bytes.data(), kV4Prefix.data(), kV4Prefix.size());
    std::memcpy(out.bytes.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.bytes.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool IPNet::Contains(const IPAddr& ip) const {
  // IPv4 networks hold only IPv4 addresses, and IPv6 ones ("::/0" too) only
  // IPv6 ones, unless spelled in IPv4-mapped form.
  if (ip.Is4() != addr.Is4()) return false;
  // A prefix of 116, an IPv4 /20, compares 14 whole bytes and then the top 4 bits of byte 14 under
  // the mask 0xf0.
  int full = prefix / 8, rest = prefix % 8;
  if (std::memcmp(ip.bytes.data(), addr.bytes.data(), static_cast<size_t>(full)) != 0) return false;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (ip.bytes[static_cast<size_t>(full)] & mask) ==
         (addr.bytes[static_cast<size_t>(full)] & mask);
}

std::optional<IPNet> ParseCIDR(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view addr = s.substr(0, slash), bits = s.substr(slash + 1);
  std::optional<IPAddr> ip = ParseIP(addr);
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
  net.addr = *ip;
  // Keep only the network part, as ParseCIDR's network does.
  for (int i = net.prefix; i < 128; ++i) {
    net.addr.bytes[static_cast<size_t>(i / 8)] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
  }
  return net;
}

}  // namespace rza::agents::net::proxy
