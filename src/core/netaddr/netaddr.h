#pragma once
// "host:port" texts split and joined as Go's net package does, with its error
// texts, so that addresses read the way the Go programs this system talks to
// read them.

#include <string>
#include <string_view>
#include <utility>

#include "core/errors/error.h"

namespace rza::core::netaddr {

// net.SplitHostPort: "host:port", "[v6]:port"; the errors read
// "address x: missing port in address", "address x: too many colons in
// address", "address x: missing ']' in address", "address x: unexpected '['
// in address" and "address x: unexpected ']' in address".
errors::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

// net.JoinHostPort: a host holding a colon is put in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Whether a host (name or address literal, brackets allowed) is this
// machine's loopback: the name localhost in any case, with or without a
// final dot, an address of 127.0.0.0/8 (also IPv4-mapped), or ::1.
bool IsLoopbackHost(std::string_view host);

}  // namespace rza::core::netaddr
