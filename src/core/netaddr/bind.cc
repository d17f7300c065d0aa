/*
 * Turns a listen address text into canonical address:port strings: first by reading it as a
 * literal address, and only when that fails by splitting it as a host name and port and resolving
 * the name through the given lookup.
 */
#include "core/netaddr/bind.h"

#include <cstdint>
#include <optional>

#include "core/netaddr/ip.h"
#include "core/netaddr/netaddr.h"

namespace rza::core::netaddr {

// Both parts must parse, and the port is rewritten from its number, so "0080" comes back as "80".
std::string GetBindStr(std::string_view s) {
  std::optional<HostPort> hp = SplitBindAddress(s);
  if (!hp) return "";
  std::optional<uint16_t> port = ParseBindPort(hp->port);
  std::optional<IP> ip = GetIP(hp->host);
  if (!port || !ip) return "";
  return JoinHostPort(FormatIP(*ip), std::to_string(*port));
}

std::vector<std::string> GetOrResolveBindStr(std::string_view s, const LookupFn& lookup) {
  // A text that is already a literal address never reaches the lookup.
  if (std::string b = GetBindStr(s); !b.empty()) return {b};
  std::optional<HostPort> hp = SplitHostNamePort(s);
  if (!hp) return {};
  std::optional<uint16_t> port = ParseBindPort(hp->port);
  if (!port) return {};
  // When the lookup reports an error, the result is empty.
  auto [addrs, err] = lookup(std::string(hp->host));
  if (err) return {};
  std::vector<std::string> out;
  for (const HostAddr& a : addrs) {
    // A scoped address's text carries a "%zone" and is no address here.
    if (a.scope_id != 0) continue;
    std::string text = FormatIP(a.ip);
    if (text.empty()) continue;
    out.push_back(JoinHostPort(text, std::to_string(*port)));
  }
  return out;
}

}  // namespace rza::core::netaddr
