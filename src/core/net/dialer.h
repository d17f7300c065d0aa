#pragma once
// Outgoing stream connections: the one seam through which the process opens
// them when it does not leave that to libcurl. The direct TCP dialer, the
// SOCKS5 client and the per-host choice between them implement it; the HTTP
// transport opens its tunnelled connections through one, and tests hand in
// fakes.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/errors/error.h"
#include "core/os/fd.h"

namespace rza::core::net {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// When a dial must give up: a stop request, or a deadline (none: never).
// A handshake held up by its peer would otherwise block its caller for
// ever: libcurl's own time-outs cannot fire while a dial runs inside it.
struct DialContext {
  std::stop_token stop;
  Deadline deadline;
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  // A connected stream socket to `address` ("host:port", the host as the
  // URL or the proxy setting names it, not resolved by the caller);
  // `network` is "tcp", "tcp4" or "tcp6". Gives up at ctx's deadline or
  // stop request.
  virtual core::errors::Result<core::os::Fd> Dial(std::string_view network,
                                                  std::string_view address,
                                                  const DialContext& ctx) = 0;
  // Whether connections to `host` must come from Dial (they pass through a
  // proxy); when not, the HTTP transport lets libcurl connect itself, with
  // its settings' time-outs. The choice is made per host.
  virtual bool Tunnels(std::string_view /*host*/) const { return true; }
};

}  // namespace rza::core::net
