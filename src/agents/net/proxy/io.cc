/*
 * Provides the bounded socket steps the SOCKS5 handshake uses on a non-blocking descriptor.
 * ReadFull and WriteAll try the socket first with MSG_DONTWAIT and call Wait only on EAGAIN. Wait
 * polls the descriptor together with a StopWake eventfd, so a stop request interrupts the poll,
 * and it checks the deadline again each round. Socket and wait failures are worded by OpPrefix as
 * the operation plus both socket ends.
 */
#include "agents/net/proxy/io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/netaddr/netaddr.h"
#include "core/os/errno.h"
#include "core/os/fd.h"

namespace rza::agents::net::proxy {

namespace {

using core::errors::Error;
using Clock = std::chrono::steady_clock;

// "read tcp 127.0.0.1:40000->127.0.0.1:1080": the operation and both ends.
std::string OpPrefix(std::string_view op, int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t ll = sizeof local, rl = sizeof remote;
  std::string out(op);
  out += " tcp ";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0) {
    out += SockaddrText(reinterpret_cast<sockaddr*>(&local));
  }
  out += "->";
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rl) == 0) {
    out += SockaddrText(reinterpret_cast<sockaddr*>(&remote));
  }
  return out;
}

Error OpError(std::string_view op, int fd, std::string_view why) {
  return core::errors::New(OpPrefix(op, fd) + ": " + std::string(why));
}

// One stop request's wake-up: an eventfd written by a stop callback.
class StopWake {
 public:
  explicit StopWake(const std::stop_token& st) {
    if (!st.stop_possible()) return;
    fd_ = core::os::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd_) cb_.emplace(st, Signal{fd_.fd()});
  }
  // The callback goes before the descriptor it writes to.
  ~StopWake() { cb_.reset(); }
  int fd() const { return fd_.fd(); }

 private:
  struct Signal {
    int fd;
    void operator()() const {
      uint64_t one = 1;
      // The eventfd counter only has to become non-zero to wake poll, so a failed write is
      // ignored.
      [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
  };
  core::os::Fd fd_;
  std::optional<std::stop_callback<Signal>> cb_;
};

}  // namespace

core::net::Deadline Earlier(core::net::Deadline d, std::chrono::milliseconds limit) {
  // A zero or negative limit leaves d unchanged. Otherwise an unset or later d is replaced: d 10 s
  // away with a 2000 ms limit gives now plus 2 s.
  if (limit.count() <= 0) return d;
  auto t = Clock::now() + limit;
  if (!d || t < *d) return t;
  return d;
}

Error Wait(int fd, short events, const core::net::DialContext& ctx) {
  StopWake wake(ctx.stop);
  for (;;) {
    if (ctx.stop.stop_requested()) return core::errors::New(std::string(kCanceled), kWaitEnded);
    int timeout_ms = -1;
    if (ctx.deadline) {
      // Rounding up keeps a fraction of a millisecond from turning into a 0 ms poll; 0.3 ms left
      // becomes 1 ms.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - Clock::now());
      if (left.count() <= 0) return core::errors::New(std::string(kTimeout), kWaitEnded);
      // Each poll waits at most 60 s, then the loop works out the time left again, so long
      // deadlines still end on time.
      timeout_ms = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
    }
    std::array<pollfd, 2> p{pollfd{fd, events, 0}, pollfd{wake.fd(), POLLIN, 0}};
    // The eventfd is polled only when StopWake made one. Its readiness just restarts the loop,
    // where stop_requested returns kCanceled.
    int n = ::poll(p.data(), wake.fd() >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno != EINTR) return core::errors::New(core::os::ErrnoText(errno));
    // Any revents on the socket, errors and hang-ups included, ends the wait, and the recv or send
    // that follows reports them. EINTR and wake-ups without socket events go round the loop again.
    if (n > 0 && p[0].revents != 0) return {};
  }
}

Error ReadFull(int fd, std::span<uint8_t> buf, const core::net::DialContext& ctx) {
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::recv(fd, buf.data() + got, buf.size() - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    // recv returning 0 means the peer closed: kEOF if nothing of this read arrived, kUnexpectedEOF
    // after a partial read, both without the connection prefix.
    if (n == 0) return core::errors::New(std::string(got == 0 ? kEOF : kUnexpectedEOF));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return OpError("read", fd, core::os::ErrnoText(errno));
    if (Error err = Wait(fd, POLLIN, ctx)) {
      // Wait's timeout and cancel texts get the "read tcp a->b: " prefix; poll failures are
      // returned unchanged.
      return err.Is(kWaitEnded) ? OpError("read", fd, err.text()) : err;
    }
  }
  return {};
}

Error WriteAll(int fd, std::span<const uint8_t> data, const core::net::DialContext& ctx) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return OpError("write", fd, core::os::ErrnoText(errno));
    if (Error err = Wait(fd, POLLOUT, ctx)) {
      return err.Is(kWaitEnded) ? OpError("write", fd, err.text()) : err;
    }
  }
  return {};
}

std::string SockaddrText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  // buf is sized for the longest IPv6 text, which also fits any IPv4 text.
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return core::netaddr::JoinHostPort(buf, std::to_string(ntohs(in->sin_port)));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    return core::netaddr::JoinHostPort(buf, std::to_string(ntohs(in6->sin6_port)));
  }
  return "";
}

}  // namespace rza::agents::net::proxy
