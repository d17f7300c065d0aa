#pragma once
// Host-name and service resolution through the system resolver (hosts file,
// DNS, services database): the one wrapper of getaddrinfo, with its error
// texts written as Go's resolver writes them.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"
#include "core/netaddr/ip.h"

namespace rza::core::netaddr {

// The resolver answered, but with no address of the families the network
// allows ("lookup x: no suitable address found").
inline constexpr errors::Code kNoAddressOfFamily{"no address of the network's family"};
// A decimal port above 65535 ("address p: invalid port"); one past 32 bits
// is an unknown port.
inline constexpr errors::Code kInvalidPort{"invalid port"};
// A port that is neither decimal nor a known service ("lookup tcp/p: unknown port").
inline constexpr errors::Code kUnknownPort{"unknown port"};

// The socket addresses of `host` for `network`, each with `port`, in the
// resolver's order. The network's last letter picks the family ("tcp4",
// "udp4": IPv4 only; "tcp6", "udp6": IPv6 only; else both), its first three
// the socket type ("udp" datagrams, else streams). An empty host is the
// local system (the loopback addresses). Errors: "lookup <host>: no such
// host", "lookup <host>: no suitable address found", otherwise "lookup
// <host>: " and the resolver's message.
errors::Result<std::vector<sockaddr_storage>> Resolve(std::string_view network,
                                                      const std::string& host, uint16_t port);

// The number of a port text for `network` ("tcp..." or "udp..."): decimal
// digits, or a service name of that protocol; empty is port 0. Errors, of the
// kinds above: "address <port>: invalid port", "lookup <proto>/<port>:
// unknown port".
errors::Result<uint16_t> LookupPort(std::string_view network, const std::string& port);

// The address of an IPv4 or IPv6 socket address; none for other families.
std::optional<IP> IPOf(const sockaddr_storage& ss);

// One address of a host: a non-zero scope names the interface of a
// link-local IPv6 address (its text would carry a "%zone").
struct HostAddr {
  IP ip;
  uint32_t scope_id = 0;
};

using LookupFn = std::function<errors::Result<std::vector<HostAddr>>(const std::string& host)>;

// The addresses of `host` as the resolver answers them, in its order: each
// address once (one socket type is asked for; without one the resolver gives
// every address once per socket kind). An empty host is no host. Errors as
// Resolve's.
errors::Result<std::vector<HostAddr>> SystemLookup(const std::string& host);

}  // namespace rza::core::netaddr
