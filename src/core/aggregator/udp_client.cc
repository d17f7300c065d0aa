// The datagram transport: one unconnected UDP socket on an ephemeral port,
// each Write one sendto to the resolved destination.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/aggregator/client.h"
#include "core/aggregator/hostport.h"
#include "core/os/errno.h"
#include "core/os/fd.h"

namespace rza::core::aggregator {

namespace {

std::string Errno(int e) { return os::Strerror(e); }

// Opens the packet socket of `network` on ":0". "udp" prefers a dual-stack
// IPv6 socket, which reaches IPv4 destinations too.
errors::Result<os::Fd> ListenAny(std::string_view network) {
  const std::string where = "listen " + std::string(network) + " :0: ";
  // Only "udp4" starts with an IPv4 socket; "udp" and "udp6" start with IPv6.
  int family = network == "udp4" ? AF_INET : AF_INET6;
  os::Fd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Without IPv6 support, "udp" falls back to IPv4, while "udp6" fails.
  if (!fd && errno == EAFNOSUPPORT && network == "udp") {
    family = AF_INET;
    fd = os::Fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  }
  // Errors read like "listen udp :0: socket: " followed by the system message.
  if (!fd) return {{}, errors::New(where + "socket: " + Errno(errno))};
  int rc;
  if (family == AF_INET6) {
    // Turning V6ONLY off lets a "udp" socket reach IPv4 destinations through v4-mapped addresses.
    // The call's result is not checked.
    int v6only = network == "udp6" ? 1 : 0;
    ::setsockopt(fd.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    // Binding the any-address to port 0 lets the kernel pick the local port.
    rc = ::bind(fd.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any);
  } else {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    rc = ::bind(fd.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any);
  }
  if (rc != 0) return {{}, errors::New(where + "bind: " + Errno(errno))};
  return {std::move(fd), {}};
}

// The destination in the form the socket of `family` sends to: an IPv4
// address becomes v4-mapped on an IPv6 socket.
sockaddr_storage ForSocket(const sockaddr_storage& dst, int family, socklen_t& len) {
  sockaddr_storage out = dst;
  if (family == AF_INET6 && dst.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&dst);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = v4->sin_port;
    // Builds ::ffff:a.b.c.d: bytes 10 and 11 are 0xff, the IPv4 address fills bytes 12 to 15, and
    // the rest stay zero from v6{}.
    v6.sin6_addr.s6_addr[10] = 0xff;
    v6.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&v6.sin6_addr.s6_addr[12], &v4->sin_addr, 4);
    // Clears out first so that no bytes of the IPv4 form stay behind the copied IPv6 address.
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, &v6, sizeof v6);
  }
  // sendto needs the exact address size of the family that is actually sent to.
  len = out.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  return out;
}

class UdpClient final : public Client {
 public:
  UdpClient(os::Fd fd, std::string network, std::string addr, const sockaddr_storage& dst)
      : fd_(std::move(fd)), network_(std::move(network)), addr_(std::move(addr)) {
    // The socket's real family decides the mapping, because ListenAny may have fallen back to IPv4
    // for "udp".
    sockaddr_storage local{};
    socklen_t llen = sizeof local;
    ::getsockname(fd_.fd(), reinterpret_cast<sockaddr*>(&local), &llen);
    dst_ = ForSocket(dst, local.ss_family, dst_len_);
  }
  ~UdpClient() override { (void)Close(); }  // a destructor has no one to tell

  errors::Error Close() override {
    // A second Close reports an error instead of closing again.
    if (!fd_) return errors::New("close " + network_ + ": use of closed network connection");
    if (fd_.Close() != 0) return errors::New("close " + network_ + ": " + Errno(errno));
    return {};
  }
  bool IsPacketOriented() override { return true; }
  // There is no connection to drop on an unconnected datagram socket.
  void Reset() override {}

  errors::Result<int64_t> Write(std::string_view m) override {
    const std::string where = "write " + network_ + " " + addr_ + ": ";
    if (!fd_) return {0, errors::New(where + "use of closed network connection")};
    // Only EINTR retries; any other failure returns an error naming the network and address.
    for (;;) {
      ssize_t n = ::sendto(fd_.fd(), m.data(), m.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&dst_), dst_len_);
      if (n >= 0) return {static_cast<int64_t>(n), {}};
      if (errno != EINTR) return {0, errors::New(where + Errno(errno))};
    }
  }

 private:
  os::Fd fd_;
  const std::string network_;
  const std::string addr_;
  sockaddr_storage dst_{};
  // Set by ForSocket in the constructor.
  socklen_t dst_len_ = 0;
};

}  // namespace

errors::Result<ClientPtr> UDPClient(std::string_view network, std::string_view addr) {
  // The socket is opened before the name is resolved, so a socket error is reported first.
  auto [fd, err] = ListenAny(network);
  if (err) return {nullptr, err};
  auto [dst, rerr] = ResolveUDPAddr(network, addr);
  if (rerr) return {nullptr, rerr};
  return {std::make_unique<UdpClient>(std::move(fd), std::string(network), std::string(addr), dst),
          {}};
}

}  // namespace rza::core::aggregator
