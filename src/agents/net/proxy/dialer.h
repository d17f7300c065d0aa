#pragma once
// Outgoing stream connections, made directly or through a SOCKS5 proxy and
// chosen per destination host. The HTTP transport opens its connections
// through one of these when the proxy setting asks for SOCKS.

#include <memory>
#include <string_view>

#include "agents/net/proxy/conn.h"
#include "agents/net/proxy/io.h"
#include "core/errors/error.h"

namespace rza::agents::net::proxy {

class Dialer {
 public:
  virtual ~Dialer() = default;
  // A connected stream to `address` ("host:port"); `network` is "tcp",
  // "tcp4" or "tcp6". Gives up at ctx's deadline or stop request.
  virtual core::errors::Result<Conn> Dial(std::string_view network, std::string_view address,
                                          const DialContext& ctx) = 0;
};

// The process-wide direct dialer: a plain TCP dialer until the network
// set-up replaces it by one with its time-outs, so that every direct
// connection made through this package gets them. Read when a dialer is
// built (FromEnvironment), not when it dials.
std::shared_ptr<Dialer> Direct();
void SetDirect(std::shared_ptr<Dialer> d);

}  // namespace rza::agents::net::proxy
