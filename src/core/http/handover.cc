#include "core/http/handover.h"

#include <fcntl.h>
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

namespace rza::core::http {

namespace {

using core::errors::Result;

// A socket handed to libcurl and what it waits for. The listener and the
// socket that fills its accept queue live until the hand-over.
struct Pending {
  core::os::Fd dialled;
  core::os::Fd listener;
  core::os::Fd filler;
};

// Keyed by the descriptor libcurl holds. The lock also covers libcurl's
// close of such a descriptor, so that a number closed and reused by another
// thread is never overwritten.
std::mutex g_mu;
std::map<int, Pending>& PendingSockets() {
  static auto* m = new std::map<int, Pending>;
  return *m;
}

core::errors::Error SysError(const char* what) {
  return core::errors::New(std::string(what) + ": " + core::os::Strerror(errno));
}

// How many connections wait in a listener's accept queue.
unsigned QueueLength(int listener) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return info.tcpi_unacked;
}

// A loopback listener whose one accept slot is taken by a connection of our
// own, so that a further connect to it stays in progress: its SYN is dropped
// for as long as nobody accepts, and nobody does.
core::errors::Error FullListener(Pending& p, sockaddr_in& a) {
  p.listener = core::os::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!p.listener || ::bind(p.listener.fd(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(p.listener.fd(), 0) != 0 ||
      ::getsockname(p.listener.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return SysError("hand-over listener");
  }
  // Whoever connects first takes the slot, this socket or another process:
  // either way the queue is full once the connect has been made.
  p.filler = core::os::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!p.filler) return SysError("hand-over socket");
  if (::connect(p.filler.fd(), reinterpret_cast<sockaddr*>(&a), len) != 0 && errno != EINPROGRESS) {
    return SysError("hand-over connect");
  }
  // On loopback the slot is taken at once; should it not be, the hand-over
  // refuses a connect that went through instead of waiting here.
  for (int i = 0; i < 100 && QueueLength(p.listener.fd()) < 1; ++i) ::usleep(1000);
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
  if (auto err = FullListener(p, a)) return {-1, err};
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

int CloseHandoverSocket(void*, curl_socket_t sock) {
  std::lock_guard<std::mutex> l(g_mu);
  auto& pending = PendingSockets();
  pending.erase(sock);
  // The descriptor libcurl hands back; the closing is its, not ours.
  return ::close(sock);
}

}  // namespace rza::core::http
