#pragma once
// Socket waits, exact reads and whole writes that give up at a deadline or
// on a stop request, for the dialers' connects and handshakes. Their error
// texts are those of Go's net package ("i/o timeout", "EOF", ...), as the
// texts of the proxy errors that carry them are.

#include <sys/socket.h>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/net/dialer.h"

namespace rza::agents::net::proxy {

inline constexpr std::string_view kTimeout = "i/o timeout";
inline constexpr std::string_view kCanceled = "operation was canceled";
inline constexpr std::string_view kEOF = "EOF";
inline constexpr std::string_view kUnexpectedEOF = "unexpected EOF";
// The kind of Wait's own errors (kTimeout, kCanceled), which the reads and
// writes word with the connection's ends.
inline constexpr core::errors::Code kWaitEnded{"wait ended"};

// The earlier of `d` and `limit` from now; a limit of 0 adds none.
core::net::Deadline Earlier(core::net::Deadline d, std::chrono::milliseconds limit);

// Waits until `fd` is ready for `events` (poll flags). Errors: kTimeout when
// the deadline passed, kCanceled on a stop request.
core::errors::Error Wait(int fd, short events, const core::net::DialContext& ctx);

// Reads exactly buf.size() bytes: kEOF when the peer ended the stream before
// the first byte, kUnexpectedEOF when it ended it after some; otherwise
// "read tcp <local>-><remote>: <reason>".
core::errors::Error ReadFull(int fd, std::span<uint8_t> buf, const core::net::DialContext& ctx);

// Writes all of `data`; errors "write tcp <local>-><remote>: <reason>".
core::errors::Error WriteAll(int fd, std::span<const uint8_t> data,
                             const core::net::DialContext& ctx);

// "a.b.c.d:port" or "[v6]:port" of a socket address; "" for other families.
std::string SockaddrText(const sockaddr* sa);

}  // namespace rza::agents::net::proxy
