#pragma once
// Transports to the local aggregator agent: a UDP datagram client, a
// Unix-domain stream client that connects lazily and reconnects after a
// failure, and an in-memory sink for tests. Sends never raise SIGPIPE.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::core::aggregator {

class Client {
 public:
  virtual ~Client() = default;
  // Releases the transport.
  virtual errors::Error Close() = 0;
  // True when each Write travels as one datagram; false for a byte stream.
  virtual bool IsPacketOriented() = 0;
  // Drops any connection so that the next Write starts afresh.
  virtual void Reset() = 0;
  // Sends the bytes of `m`; returns the count written and the error.
  virtual errors::Result<int64_t> Write(std::string_view m) = 0;
};

using ClientPtr = std::unique_ptr<Client>;

// The address that selects the in-memory test sink, whatever the network.
inline constexpr std::string_view kDummyAddress = "STA_test_dummy";

// Reported by a constructor or a probe on a platform that lacks the socket
// type; the launcher skips such an address at once. Linux never reports it.
// Its kind is kUnsupportedOS.
inline constexpr errors::Code kUnsupportedOS{"unsupported OS"};
const errors::Error& ErrUnsupportedOS();

// Picks the transport: the test sink for kDummyAddress (its buffer emptied);
// network "auto" is "unix" for an address beginning with "/", else "udp";
// "udp", "udp4", "udp6" give UDPClient, "unix" gives UnixClient. Any other
// network is a fault ("unsupported network type: " and the name).
errors::Result<ClientPtr> NewClient(std::string_view network, std::string_view addr);

// A UDP socket bound to an ephemeral local port of `network`, sending to
// `addr` (host:port). Nothing is connected or sent.
errors::Result<ClientPtr> UDPClient(std::string_view network, std::string_view addr);

// A stream client for the Unix socket `path`; it connects on the first Write.
errors::Result<ClientPtr> UnixClient(std::string_view path);

// What the test sink has received since the last NewClient for it: each
// non-empty write, followed by a line break unless it ended with one.
std::string DummyClientPayload();

}  // namespace rza::core::aggregator
