#include "core/http/handover.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/os/errno.h"
#include "core/os/fd.h"
#include "core/steady/steady.h"

namespace rza::core::http {

namespace {

using core::errors::Result;

// A socket handed to libcurl and what it waits for. The listener lives
// until the hand-over.
struct Pending {
  core::os::Fd dialled;
  core::os::Fd listener;
};

// Keyed by the descriptor libcurl holds. The lock also covers libcurl's
// close of such a descriptor, so that a number closed and reused by another
// thread is never overwritten.
std::mutex g_mu;
RZA_STEADY std::map<int, Pending>& PendingSockets() {
  static auto* m = new std::map<int, Pending>;
  return *m;
}

core::errors::Error SysError(const char* what) {
  return core::errors::New(std::string(what) + ": " + core::os::Strerror(errno));
}

// A loopback listener that never answers: a filter of its own drops every
// packet that reaches it, so a connect to it stays in progress for as long
// as the listener lives, and nobody, libcurl or another process, ever gets
// through. The packets are dropped by this socket alone, before the kernel
// looks at its queues: the host's listen overflow and drop counters, which
// operators watch for the listeners that matter, never move.
core::errors::Error SilentListener(Pending& p, sockaddr_in& a) {
  p.listener = core::os::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!p.listener) return SysError("hand-over listener");
  sock_filter drop_all[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  const sock_fprog filter{1, drop_all};
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The filter comes first: nothing may reach the listener without it.
  if (::setsockopt(p.listener.fd(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0 ||
      ::bind(p.listener.fd(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(p.listener.fd(), 1) != 0 ||
      ::getsockname(p.listener.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return SysError("hand-over listener");
  }
  return {};
}

// The TCP state of a socket (TCP_SYN_SENT while its connect waits).
int TcpState(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
  return info.tcpi_state;
}

}  // namespace

Result<int> BeginHandover(curl_sockaddr* addr) {
  Pending p;
  sockaddr_in a{};
  if (auto err = SilentListener(p, a)) return {-1, err};
  core::os::Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return {-1, SysError("hand-over socket")};
  addr->family = AF_INET;
  addr->socktype = SOCK_STREAM;
  addr->protocol = IPPROTO_TCP;
  addr->addrlen = sizeof a;
  std::memcpy(&addr->addr, &a, sizeof a);
  std::lock_guard<std::mutex> l(g_mu);
  PendingSockets()[sock.fd()] = std::move(p);
  // libcurl owns the socket from here and closes it through CloseHandoverSocket.
  return {sock.Release(), {}};
}

void AttachDialled(int sock, core::os::Fd dialled) {
  std::lock_guard<std::mutex> l(g_mu);
  auto& pending = PendingSockets();
  if (auto it = pending.find(sock); it != pending.end() && !it->second.dialled) {
    it->second.dialled = std::move(dialled);
  }
}

void AbandonHandover(int sock) { CloseHandoverSocket(nullptr, sock); }

bool CompleteHandover(int sock) {
  std::lock_guard<std::mutex> l(g_mu);
  auto& pending = PendingSockets();
  auto it = pending.find(sock);
  if (it == pending.end()) return true;
  Pending& p = it->second;
  if (!p.dialled) return false;
  // Only a connect still waiting can be taken over: had it gone through,
  // libcurl might have written to it already.
  if (TcpState(sock) != TCP_SYN_SENT) return false;
  // libcurl drives its sockets without blocking; the flag belongs to the
  // open file, not to the descriptor, so it is set on the dialled one.
  int flags = ::fcntl(p.dialled.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(p.dialled.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return false;
  // As libcurl would have set it on a socket of its own.
  int one = 1;
  ::setsockopt(p.dialled.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::dup3(p.dialled.fd(), sock, O_CLOEXEC) < 0) return false;
  pending.erase(it);
  return true;
}

RZA_STEADY int CloseHandoverSocket(void*, curl_socket_t sock) {
  std::lock_guard<std::mutex> l(g_mu);
  auto& pending = PendingSockets();
  pending.erase(sock);
  // The descriptor libcurl hands back; the closing is its, not ours.
  return ::close(sock);
}

}  // namespace rza::core::http
