#pragma once
// Hands libcurl a connection that the project's own dialer opened (a SOCKS5
// tunnel). libcurl 7.88 calls connect() on the socket from its open-socket
// callback even when told that it is already connected, and then fails with
// EISCONN. So libcurl gets a fresh socket whose connect stays in progress (to
// a loopback listener that drops every packet it is sent), and before
// libcurl looks at that socket again the dialled connection is put in its
// place under the same descriptor number. Nothing ever gets through: a
// process that connects to the listener gets nothing, and the dialled
// connection never passes through it.

#include <curl/curl.h>

#include "core/errors/error.h"
#include "core/os/fd.h"

namespace rza::core::http {

// Prepares a hand-over before the dial: returns the socket libcurl must use,
// `addr` pointed at the listener.
core::errors::Result<int> BeginHandover(curl_sockaddr* addr);

// The dialled connection for a socket from BeginHandover; takes ownership.
void AttachDialled(int sock, core::os::Fd dialled);

// Undoes BeginHandover when the dial has failed: the socket is closed.
void AbandonHandover(int sock);

// Puts the dialled connection in place of `sock` once libcurl's connect has
// started; false when the hand-over cannot be completed (the exchange must
// then fail). A socket that is not (or no longer) waiting for its
// connection is left alone and true returned.
bool CompleteHandover(int sock);

// Closes a socket libcurl is done with, and whatever still waits to be
// handed to it (set as CURLOPT_CLOSESOCKETFUNCTION).
int CloseHandoverSocket(void* user, curl_socket_t sock);

}  // namespace rza::core::http
