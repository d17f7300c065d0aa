#include "agents/common/address.h"

#include <cstdint>
#include <optional>

#include "agents/common/ip.h"

namespace rza::agents::common {

namespace {

std::vector<std::string_view> SplitAll(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + sep.size());
  }
}

// Decimal digits only (no sign), 0 to 65535; leading zeros are fine.
std::optional<uint16_t> ParsePort(std::string_view p) {
  if (p.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(c - '0'), 65536);
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Where the address and the port stand in an address:port text.
std::optional<HostPort> SplitBind(std::string_view s) {
  if (s.size() < 3) return std::nullopt;
  if (s.front() == '[') {
    std::vector<std::string_view> p = SplitAll(s.substr(1), "]:");
    if (p.size() != 2 || p[0].size() < 2 || p[1].empty()) return std::nullopt;
    return HostPort{p[0], p[1]};
  }
  std::vector<std::string_view> p = SplitAll(s, ":");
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

std::string JoinHostPort(const std::string& addr, uint16_t port) {
  if (addr.find(':') == std::string::npos) return addr + ":" + std::to_string(port);
  return "[" + addr + "]:" + std::to_string(port);
}

// A host:port text of a host name: no brackets, blanks, list or user
// separators, exactly one ':' with something on both sides.
std::optional<HostPort> SplitHostPort(std::string_view s) {
  if (s.find_first_of("[] ,@!") != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> p = SplitAll(s, ":");
  if (p.size() != 2 || p[0].empty() || p[1].empty()) return std::nullopt;
  return HostPort{p[0], p[1]};
}

}  // namespace

std::string GetBindStr(std::string_view s) {
  std::optional<HostPort> hp = SplitBind(s);
  if (!hp) return "";
  std::optional<uint16_t> port = ParsePort(hp->port);
  std::optional<IP> ip = GetIP(hp->host);
  if (!port || !ip) return "";
  return JoinHostPort(FormatIP(*ip), *port);
}

std::vector<std::string> GetOrResolveBindStr(std::string_view s, const LookupFn& lookup) {
  if (std::string b = GetBindStr(s); !b.empty()) return {b};
  std::optional<HostPort> hp = SplitHostPort(s);
  if (!hp) return {};
  std::optional<uint16_t> port = ParsePort(hp->port);
  if (!port) return {};
  auto [addrs, err] = lookup(std::string(hp->host));
  if (err) return {};
  std::vector<std::string> out;
  for (const HostAddr& a : addrs) {
    // A scoped address's text carries a "%zone" and is no address here.
    if (a.scope_id != 0) continue;
    std::string text = FormatIP(a.ip);
    if (text.empty()) continue;
    out.push_back(JoinHostPort(text, *port));
  }
  return out;
}

}  // namespace rza::agents::common
