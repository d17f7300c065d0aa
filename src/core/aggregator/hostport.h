#pragma once
// Address texts of the datagram transport: "host:port", "[v6]:port".

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/errors/error.h"
#include "core/netaddr/netaddr.h"

namespace rza::core::aggregator {

// Splits "host:port" as Go's net.SplitHostPort does (shared with the proxy dialers).
using netaddr::SplitHostPort;

// Resolves `addr` as a UDP address of `network` ("udp" prefers IPv4 when a
// name has both kinds of address; "udp4" and "udp6" take only their own).
// An empty host is the local host.
errors::Result<sockaddr_storage> ResolveUDPAddr(std::string_view network, std::string_view addr);

}  // namespace rza::core::aggregator
