/*
 * Dials a TCP destination directly. It checks the network name, splits the host from the port and
 * resolves the name to a list of addresses, then tries each address in turn until one connects.
 * Each try is a non-blocking connect bounded by its share of the time left. The first connection
 * that succeeds is switched back to blocking mode, gets its socket options and is returned. When
 * every try fails, the error of the first try is returned. Every error starts with "dial
 * <network>", followed by the address once one is known.
 */
#include "agents/net/proxy/tcp_dialer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "agents/net/proxy/io.h"
#include "core/netaddr/netaddr.h"
#include "core/netaddr/resolve.h"
#include "core/os/errno.h"

namespace rza::agents::net::proxy {

namespace {

using core::errors::Error;
using core::errors::Result;
using Clock = std::chrono::steady_clock;

// Each of several addresses gets an equal share of the time left, but at
// least this much, as Go's dialer shares it.
constexpr auto kMinShare = std::chrono::seconds(2);

// "dial tcp 10.0.0.1:80: why", or "dial tcp: why" before there is an address.
Error DialError(std::string_view network, std::string_view addr, std::string_view why) {
  // The address part is left out when it is empty: DialError("tcp", "", "lookup x: no such host")
  // gives "dial tcp: lookup x: no such host".
  std::string out = "dial " + std::string(network);
  if (!addr.empty()) out += " " + std::string(addr);
  return core::errors::New(out + ": " + std::string(why));
}

// Every family other than AF_INET is treated as IPv6; connect needs the length of the exact
// sockaddr type.
socklen_t AddrLen(const sockaddr_storage& ss) {
  return ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// TCP_NODELAY is set even when keep-alive is off. The results of all setsockopt calls are ignored.
void SetKeepAlive(int fd, std::chrono::seconds period) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (period.count() <= 0) return;
  // The period sets both the idle time and the probe interval, counted in whole seconds.
  int secs = static_cast<int>(period.count());
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// One connect attempt; the socket comes back in blocking mode.
Result<core::os::Fd> ConnectOne(std::string_view network, const sockaddr_storage& ss,
                                const core::net::DialContext& ctx) {
  const auto* sa = reinterpret_cast<const sockaddr*>(&ss);
  auto fail = [&](std::string_view why) {
    return Result<core::os::Fd>{{}, DialError(network, SockaddrText(sa), why)};
  };
  // The socket is non-blocking so that Wait can bound the connect with the context. Fd closes the
  // socket on each early return below.
  core::os::Fd c(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!c) return fail("socket: " + core::os::ErrnoText(errno));
  int rc;
  // A connect that a signal interrupts is retried.
  do {
    rc = ::connect(c.fd(), sa, AddrLen(ss));
  } while (rc != 0 && errno == EINTR);
  // EINPROGRESS is the usual answer of a non-blocking connect; any other error ends this try at
  // once.
  if (rc != 0 && errno != EINPROGRESS) return fail("connect: " + core::os::ErrnoText(errno));
  if (rc != 0) {
    if (Error err = Wait(c.fd(), POLLOUT, ctx)) return fail(err.text());
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // Once the socket is writable, SO_ERROR holds the outcome of the connect. If getsockopt itself
    // fails, its own errno is reported instead.
    if (::getsockopt(c.fd(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) return fail("connect: " + core::os::ErrnoText(soerr));
  }
  // If F_GETFL fails, the flags are left as they are.
  int flags = ::fcntl(c.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(c.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return {std::move(c), {}};
}

}  // namespace

Result<core::os::Fd> TcpDialer::Dial(std::string_view network, std::string_view address,
                                     const core::net::DialContext& ctx) {
  // Other networks are rejected before any parsing or lookup.
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return {{},
            core::errors::New("dial " + std::string(network) + ": unknown network " +
                              std::string(network))};
  }
  auto [hp, err] = core::netaddr::SplitHostPort(address);
  if (err) return {{}, DialError(network, "", err.text())};
  auto [port, perr] = core::netaddr::LookupPort(network, hp.second);
  if (perr) return {{}, DialError(network, "", perr.text())};
  // A name lookup is not bounded by the deadline; the resolver's own
  // time-outs apply to it.
  auto [addrs, rerr] = core::netaddr::Resolve(network, hp.first, port);
  if (rerr) return {{}, DialError(network, "", rerr.text())};

  // The caller's deadline and opts_.timeout are combined into one deadline for all the addresses;
  // the stop token is passed on unchanged.
  core::net::DialContext whole{ctx.stop, Earlier(ctx.deadline, opts_.timeout)};
  Error first;
  for (size_t i = 0; i < addrs.size(); ++i) {
    core::net::DialContext one = whole;
    if (whole.deadline) {
      // Example: with 3 s left and 4 addresses, the first share is 0.75 s, which is raised to 2 s.
      // If the second try then fails at once, it has about 2.25 s left (2.25 s / 3 = 0.75 s), so
      // it also gets 2 s. A share is never larger than the time left.
      auto left = *whole.deadline - Clock::now();
      auto share = left / static_cast<long>(addrs.size() - i);
      if (share < kMinShare) share = std::min<Clock::duration>(kMinShare, left);
      one.deadline = Clock::now() + share;
    }
    auto [c, cerr] = ConnectOne(network, addrs[i], one);
    if (!cerr) {
      // Keep-alive is set only on the connection that is returned.
      SetKeepAlive(c.fd(), opts_.keepalive);
      return {std::move(c), {}};
    }
    // Only the first failure is reported; later errors are dropped.
    if (!first) first = cerr;
    // A stop request ends the loop, so the remaining addresses are not tried.
    if (ctx.stop.stop_requested()) break;
  }
  return {{}, first};
}

}  // namespace rza::agents::net::proxy
