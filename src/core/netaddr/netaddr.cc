/*
 * Splits and joins host:port texts in several forms. SplitHostPort follows Go's net rules and
 * error texts, SplitURLHostPort never fails, SplitBindAddress reads listen addresses and
 * SplitHostNamePort reads plain names. ParseBindPort and IsLoopbackHost check the parts. The
 * HostPort results are views into the caller's text, except the "::" that SplitBindAddress returns
 * for "0", so the text must outlive them.
 */
#include "core/netaddr/netaddr.h"

#include <strings.h>

#include <algorithm>
#include <vector>

#include "core/netaddr/ip.h"
#include "core/steady/steady.h"
#include "core/strings/split.h"

namespace rza::core::netaddr {

namespace {
// Each error text begins with the whole input, as "address x: why".
errors::Error AddrError(std::string_view addr, std::string_view why) {
  return errors::New("address " + std::string(addr) + ": " + std::string(why));
}
}  // namespace

errors::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  using R = errors::Result<std::pair<std::string, std::string>>;
  // The port follows the last colon; in the bracket form that colon must sit right after ']'.
  // "[::1]80" has i=3 and end=4, so it is missing a port, and "[::1]:80:90" has too many colons.
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return R{{}, AddrError(hp, "missing port in address")};
  std::string_view host;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return R{{}, AddrError(hp, "missing ']' in address")};
    if (end + 1 == hp.size()) return R{{}, AddrError(hp, "missing port in address")};
    if (end + 1 != i) {
      if (hp[end + 1] == ':') return R{{}, AddrError(hp, "too many colons in address")};
      return R{{}, AddrError(hp, "missing port in address")};
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos)
      return R{{}, AddrError(hp, "too many colons in address")};
  }
  // j and k skip the opening and closing bracket already accepted, so a second '[' or ']' anywhere
  // else is refused.
  if (hp.find('[', j) != std::string_view::npos)
    return R{{}, AddrError(hp, "unexpected '[' in address")};
  if (hp.find(']', k) != std::string_view::npos)
    return R{{}, AddrError(hp, "unexpected ']' in address")};
  return R{{std::string(host), std::string(hp.substr(i + 1))}, {}};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

std::pair<std::string, std::string> SplitURLHostPort(std::string_view host) {
  std::string_view name = host, port;
  // An empty tail counts as all digits, so "host:" gives the name "host" and an empty port;
  // "[::1]:8080" gives "::1" and "8080".
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos &&
      host.substr(colon + 1).find_first_not_of("0123456789") == std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return {std::string(name), std::string(port)};
}

std::optional<HostPort> SplitBindAddress(std::string_view s) {
  if (s.size() < 3) return std::nullopt;
  if (s.front() == '[') {
    // Exactly one "]:" with a host of at least two characters and a port after it: "[::1]:7199"
    // gives "::1" and "7199".
    std::vector<std::string_view> p = strings::Split(s.substr(1), "]:");
    if (p.size() != 2 || p[0].size() < 2 || p[1].empty()) return std::nullopt;
    return HostPort{p[0], p[1]};
  }
  // Two pieces mean IPv4 or "0"; "::1:7199" splits into four pieces and takes the branch that cuts
  // at the last colon. Two pieces with a short host other than "0", such as "a:80", give none.
  std::vector<std::string_view> p = strings::Split(s, ":");
  if (p.size() == 2 && p[1].empty()) return std::nullopt;
  // The shortest dotted IPv4 address has 7 characters.
  if (p.size() == 2 && p[0].size() >= 7) return HostPort{p[0], p[1]};
  // "0" stands for all IPv6 addresses.
  if (p.size() == 2 && p[0] == "0") return HostPort{"::", p[1]};
  if (p.size() >= 3) {
    size_t last = s.rfind(':');
    return HostPort{s.substr(0, last), s.substr(last + 1)};
  }
  return std::nullopt;
}

std::optional<HostPort> SplitHostNamePort(std::string_view s) {
  if (s.find_first_of("[] ,@!") != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> p = strings::Split(s, ":");
  // Split on ":" must give exactly two non-empty pieces, so "a:b:c" and ":80" give none.
  if (p.size() != 2 || p[0].empty() || p[1].empty()) return std::nullopt;
  return HostPort{p[0], p[1]};
}

std::optional<uint16_t> ParseBindPort(std::string_view p) {
  if (p.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping at 65536 keeps long digit strings from overflowing: "000080" gives 80, while
    // "99999999999" stays 65536 and is refused below.
    v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(c - '0'), 65536);
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

RZA_STEADY bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // The brackets come off before the final dot, so "[::1]." is not loopback but "localhost." is.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string h(host);
  if (::strcasecmp(h.c_str(), "localhost") == 0) return true;
  std::optional<IP> ip = ParseIP(host);
  if (!ip) return false;
  if (ip->Is4()) return ip->bytes[0] == 127;
  static constexpr std::array<uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 1};
  return ip->bytes == kLoopback6;
}

}  // namespace rza::core::netaddr
