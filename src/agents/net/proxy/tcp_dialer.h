#pragma once
// The direct dialer: a TCP connection to the destination itself.

#include <chrono>

#include "core/net/dialer.h"

namespace rza::agents::net::proxy {

class TcpDialer final : public core::net::Dialer {
 public:
  struct Options {
    // Limit of the whole connect, over all of a name's addresses; 0: none
    // beyond the caller's deadline and the system's own.
    std::chrono::milliseconds timeout{0};
    // TCP keep-alive: idle time before the first probe and between probes.
    std::chrono::seconds keepalive{15};
  };

  TcpDialer() = default;
  explicit TcpDialer(Options o) : opts_(o) {}

  // Errors read as Go's: "dial tcp 127.0.0.1:1: connect: connection
  // refused", "dial tcp 10.0.0.1:80: i/o timeout", "dial tcp: lookup x: no
  // such host", "dial tcp: address x: missing port in address".
  core::errors::Result<core::os::Fd> Dial(std::string_view network, std::string_view address,
                                          const core::net::DialContext& ctx) override;

  // Its connections are plain ones, which libcurl makes as well itself.
  bool Tunnels(std::string_view /*host*/) const override { return false; }

 private:
  Options opts_;
};

}  // namespace rza::agents::net::proxy
