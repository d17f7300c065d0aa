#pragma once
// The process-wide direct dialer of the proxy package: the way to a SOCKS5
// proxy and the bypass of the environment's list go through it.

#include <memory>

#include "core/net/dialer.h"

namespace rza::agents::net::proxy {

// A plain TCP dialer until the network set-up replaces it by one with its
// time-outs, so that every direct connection made through this package gets
// them. Read when a dialer is built (FromEnvironment), not when it dials.
std::shared_ptr<core::net::Dialer> Direct();
void SetDirect(std::shared_ptr<core::net::Dialer> d);

}  // namespace rza::agents::net::proxy
