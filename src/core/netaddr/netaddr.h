#pragma once
// "host:port" texts split and joined. SplitHostPort and JoinHostPort are Go's
// net package's, with its error texts, so that addresses read the way the Go
// programs this system talks to read them; the other splits read texts that
// Go's refuses or reads otherwise, each for the texts named at it.

#include <cstdint>
#include <optional>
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

// The host name and port of a URL's host part, as Go's URL.Hostname and
// URL.Port read them: never fails; the port is what follows the last colon
// when that is all digits (else there is none and the colon stays in the
// host), and brackets around the host are removed.
std::pair<std::string, std::string> SplitURLHostPort(std::string_view host);

// Where the address and the port stand in a text.
struct HostPort {
  std::string_view host;
  std::string_view port;
};

// A listen address as users and /proc write it, where Go's split would refuse
// some: "[v6]:port"; "a.b.c.d:port" (an address of at least 7 characters);
// "0:port", whose address stands for all IPv6 addresses and comes back as
// "::"; and an IPv6 address without brackets, whose port is what follows the
// last colon ("::1:7199"). Texts shorter than 3 characters and anything else
// give none. The parts are not checked further: GetIP and ParseBindPort do.
std::optional<HostPort> SplitBindAddress(std::string_view s);

// A host name and port, stricter than Go's split: no brackets, blanks, list
// or user separators ("[", "]", " ", ",", "@", "!"), exactly one colon, and
// something on both sides of it.
std::optional<HostPort> SplitHostNamePort(std::string_view s);

// A listen address's port: decimal digits only (no sign, no blanks), 0 to
// 65535; leading zeros are fine.
std::optional<uint16_t> ParseBindPort(std::string_view p);

// Whether a host (name or address literal, brackets allowed) is this
// machine's loopback: the name localhost in any case, with or without a
// final dot, an address of 127.0.0.0/8 (also IPv4-mapped), or ::1.
bool IsLoopbackHost(std::string_view host);

}  // namespace rza::core::netaddr
