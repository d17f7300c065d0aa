#pragma once
// Address texts of the datagram transport: "host:port", "[v6]:port".

#include <sys/socket.h>

#include <string_view>

#include "core/errors/error.h"

namespace rza::core::aggregator {

// Resolves `addr` as a UDP address of `network` ("udp" prefers IPv4 when a
// name has both kinds of address; "udp4" and "udp6" take only their own).
// An empty host is the local host. Errors: those of netaddr::SplitHostPort
// and netaddr::Resolve, and "address <addr>: invalid port", "address
// <addr>: unknown port", "address <addr>: no suitable address found" (the
// resolver's addresses are all of the other family).
errors::Result<sockaddr_storage> ResolveUDPAddr(std::string_view network, std::string_view addr);

}  // namespace rza::core::aggregator
