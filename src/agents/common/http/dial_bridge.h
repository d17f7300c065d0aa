#pragma once
// Hands libcurl a connection that a Dialer opened. libcurl 7.88 calls
// connect() on the socket from its open-socket callback even when told that
// the socket is already connected (and then fails with EISCONN), so the
// dialled connection is reached through a one-connection listener on
// loopback: libcurl connects a fresh socket to it, and a pump joins the two.
// The listener lives in the network namespace of the calling thread, as the
// dialled connection does.

#include <curl/curl.h>

#include "core/errors/error.h"

namespace rza::agents::common::http {

// Takes ownership of `dialled`. Returns the socket libcurl must use and
// points `addr` at the listener it must connect that socket to.
core::errors::Result<int> BridgeDialled(int dialled, curl_sockaddr* addr);

}  // namespace rza::agents::common::http
