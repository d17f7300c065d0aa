/*
 * Joins an already-dialled socket to libcurl through a loopback listener on a port the kernel
 * picks, and copies bytes between the two in a background task. BridgeDialled builds the listener
 * and a fresh unconnected socket, then points libcurl's address at the listener and returns that
 * socket. Pump accepts the one connection libcurl makes, closes the listener and copies both ways
 * until both directions end. Copy moves one chunk in one direction. From the moment the task
 * starts, it owns the listener and the dialled descriptor.
 */
#include "agents/common/http/dial_bridge.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/task/task.h"

namespace rza::agents::common::http {

namespace {

using core::errors::Result;

// Copies one direction; false once it has ended (EOF or error).
bool Copy(int from, int to, bool& open) {
  std::array<char, 16384> buf;
  ssize_t n = ::read(from, buf.data(), buf.size());
  // EINTR and EAGAIN mean nothing was read yet, so the direction stays open and is polled again.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // On EOF or a read error only the write side of the destination is shut, so its peer sees EOF
  // while the other direction keeps flowing.
  if (n <= 0) {
    ::shutdown(to, SHUT_WR);
    open = false;
    return false;
  }
  for (ssize_t off = 0; off < n;) {
    ssize_t w = ::send(to, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    // A failed send returns false with `open` still true, and Pump reads that as a failure of the
    // whole bridge.
    if (w <= 0) return false;
    off += w;
  }
  return true;
}

// Accepts libcurl's one connection, then copies both ways until both
// directions have ended or one fails.
void Pump(int listener, int dialled) {
  pollfd lp{listener, POLLIN, 0};
  // Waits at most 30 seconds for libcurl to connect; a timeout or poll error leaves local at -1.
  int local = ::poll(&lp, 1, 30000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(listener);
  if (local < 0) {
    ::close(dialled);
    return;
  }
  bool up = true, down = true;  // local -> dialled, dialled -> local
  while (up || down) {
    std::array<pollfd, 2> p{pollfd{local, static_cast<short>(up ? POLLIN : 0), 0},
                            pollfd{dialled, static_cast<short>(down ? POLLIN : 0), 0}};
    if (::poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Copy returning false after clearing `up` is a clean end and the loop goes on; false with
    // `up` still set is a send failure and ends both directions.
    if (up && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !Copy(local, dialled, up) && up)
      break;
    if (down && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !Copy(dialled, local, down) &&
        down) {
      break;
    }
  }
  ::close(local);
  ::close(dialled);
}

core::errors::Error SysError(const char* what) {
  return core::errors::New(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

Result<int> BridgeDialled(int dialled, curl_sockaddr* addr) {
  // The zeroed sockaddr_in has port 0, so bind takes an ephemeral port, and getsockname writes the
  // real port back into `a`.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // The error text is built before any close, which could change errno.
    auto err = SysError("bridge listener");
    if (listener >= 0) ::close(listener);
    ::close(dialled);
    return {-1, err};
  }
  int local = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (local < 0) {
    auto err = SysError("bridge socket");
    ::close(listener);
    ::close(dialled);
    return {-1, err};
  }
  // libcurl will connect the returned socket to this address, which is the listener's.
  addr->family = AF_INET;
  addr->socktype = SOCK_STREAM;
  addr->protocol = IPPROTO_TCP;
  addr->addrlen = sizeof a;
  std::memcpy(&addr->addr, &a, sizeof a);
  core::task::Go("http-bridge", [listener, dialled] { Pump(listener, dialled); });
  return {local, {}};
}

}  // namespace rza::agents::common::http
