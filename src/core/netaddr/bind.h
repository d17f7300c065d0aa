#pragma once
// Listen addresses in one canonical address:port form, so that two ways of
// writing the same listen address compare equal: IPv4 as a.b.c.d:port, IPv6
// as [address]:port with the address as RFC 5952 writes it.

#include <string>
#include <string_view>
#include <vector>

#include "core/netaddr/resolve.h"

namespace rza::core::netaddr {

// The canonical form of an address:port text (SplitBindAddress, GetIP,
// ParseBindPort), or "" when it is not one:
//   "127.0.0.1:0080" -> "127.0.0.1:80"    "::1:7199" -> "[::1]:7199"
//   "[::ffff:10.0.0.1]:80" -> "10.0.0.1:80"    "0:9042" -> "[::]:9042" (all IPv6)
std::string GetBindStr(std::string_view s);

// The canonical texts for an address:port or host:port text: the one
// GetBindStr result, or else (SplitHostNamePort) one per address the host
// resolves to, in the resolver's order (duplicates the resolver gives stay;
// a scoped IPv6 address is left out). Empty on any failure.
std::vector<std::string> GetOrResolveBindStr(std::string_view s,
                                             const LookupFn& lookup = SystemLookup);

}  // namespace rza::core::netaddr
