#pragma once
// The kernel's TCP socket tables as a process sees them (/proc/<pid>/net/tcp
// and tcp6 belong to the process's network namespace), and their address
// fields.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/netaddr/ip.h"

namespace rza::agents::sys::ps {

inline constexpr size_t kSocketTableBufferSize = 262144;

// One table line split at runs of white space; rows returned have at least
// ten fields. The ones used: [1] local address, [3] state, [9] inode.
using SocketRow = std::vector<std::string>;

inline constexpr size_t kLocalAddressColumn = 1;
inline constexpr size_t kStateColumn = 3;
inline constexpr size_t kInodeColumn = 9;
inline constexpr std::string_view kStateListen = "0A";

// The rows of "/proc/<pid>/net/tcp" followed by those of ".../tcp6".
std::vector<SocketRow> GetProcessSocketData(uint64_t pid);

// The rows of one table. An unreadable file gives none (a DEBUG line); a
// malformed line is skipped with a WARN line.
std::vector<SocketRow> getSocketsData(const std::string& path);

// The rows, in order, whose field at each condition's column equals its text.
std::vector<SocketRow> SelectSockets(const std::vector<SocketRow>& rows,
                                     const std::map<size_t, std::string>& conditions);

struct ProcAddr {
  core::netaddr::IP ip;
  uint16_t port = 0;
};

// "0100007F:1F92" -> 127.0.0.1 port 8082; none unless address and port parse.
std::optional<ProcAddr> parseAddrFromProc(std::string_view field);

// The table's hexadecimal address: 8 digits (IPv4) or 32 (IPv6), each 4-byte
// group in host (little-endian) order; none otherwise.
std::optional<core::netaddr::IP> parseIPFromProc(std::string_view hex);

// Reverses the bytes in place.
void reverseBytes(uint8_t* p, size_t n);

// The address text a listening socket is known by: "a.b.c.d:port" (also for
// an IPv4-mapped address) or "[v6]:port".
std::string AddrText(const ProcAddr& a);

}  // namespace rza::agents::sys::ps
