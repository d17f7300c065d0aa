/*
 * Thin wrappers over AF_UNIX stream sockets whose failures read "op unix where: message". Read,
 * Write and Accept check closed_ both before and after the system call, so a call that Close woke
 * with shutdown, or that raced with it, reports the closed-connection text rather than whatever
 * the shut socket returned. ListenUnix binds, sets the file mode and then listens, removing the
 * file if a later step fails; DialUnix connects with EINTR retried.
 */
#include "agents/common/unix_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "core/os/errno.h"

namespace rza::agents::common {

namespace {

core::errors::Error OpError(std::string_view op, std::string_view where, std::string_view msg) {
  return core::errors::New(fmt::format("{} unix {}: {}", op, where, msg));
}

// The address of `path`; false when it does not fit.
bool Address(const std::string& path, sockaddr_un& sa) {
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero that the memset put in sun_path: with
  // Linux's 108-byte field, 107 characters is the longest accepted.
  if (path.empty() || path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.data(), path.size());
  return true;
}

// SOCK_CLOEXEC keeps the descriptor out of any program this process execs.
core::os::Fd NewSocket() { return core::os::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

}  // namespace

core::errors::Result<size_t> UnixConn::Read(char* p, size_t n) {
  if (closed_.load()) return {0, OpError("read", desc_, kErrClosedConn)};
  ssize_t k;
  do {
    k = ::read(fd_.fd(), p, n);
  } while (k < 0 && errno == EINTR);
  // errno is saved straight after the read, before anything else can overwrite it.
  int err = errno;
  // A read that Close woke (or raced with) reports the close, not what the
  // shut-down socket happened to return.
  if (closed_.load()) return {0, OpError("read", desc_, kErrClosedConn)};
  if (k < 0) return {0, OpError("read", desc_, core::os::ErrnoText(err))};
  return {static_cast<size_t>(k), {}};
}

core::errors::Error UnixConn::Write(const char* p, size_t n) {
  while (n > 0) {
    if (closed_.load()) return OpError("write", desc_, kErrClosedConn);
    // MSG_NOSIGNAL turns a write to a socket whose peer has gone into an EPIPE error instead of a
    // SIGPIPE. A partial send advances the buffer: of 10 bytes, 4 sent leaves p moved by 4 and n
    // at 6 for the next round.
    ssize_t k = ::send(fd_.fd(), p, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (closed_.load()) return OpError("write", desc_, kErrClosedConn);
      return OpError("write", desc_, core::os::ErrnoText(err));
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return {};
}

void UnixConn::Close() {
  // exchange lets only the first caller shut the socket down.
  if (closed_.exchange(true)) return;
  ::shutdown(fd_.fd(), SHUT_RDWR);
}

core::errors::Result<std::shared_ptr<UnixConn>> UnixListener::Accept() {
  for (;;) {
    if (closed_.load()) return {nullptr, OpError("accept", path_, kErrClosedConn)};
    core::os::Fd fd(::accept4(fd_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    int err = errno;
    if (closed_.load()) return {nullptr, OpError("accept", path_, kErrClosedConn)};
    // Accepted connections are described by the listener's path followed by "->".
    if (fd) return {std::make_shared<UnixConn>(std::move(fd), path_ + "->"), {}};
    // An interrupted call and a peer that gave up before being accepted are retried rather than
    // reported.
    if (err == EINTR || err == ECONNABORTED) continue;
    return {nullptr, OpError("accept", path_, core::os::ErrnoText(err))};
  }
}

void UnixListener::Close() {
  if (closed_.exchange(true)) return;
  // On Linux this makes a blocked accept return (EINVAL).
  ::shutdown(fd_.fd(), SHUT_RDWR);
}

core::errors::Result<std::shared_ptr<UnixListener>> ListenUnix(const std::string& path,
                                                               mode_t mode) {
  sockaddr_un sa;
  if (!Address(path, sa)) return {nullptr, OpError("listen", path, "invalid argument")};
  core::os::Fd fd = NewSocket();
  if (!fd) return {nullptr, OpError("listen", path, core::os::ErrnoText(errno))};
  auto fail = [](core::errors::Error e) {
    return core::errors::Result<std::shared_ptr<UnixListener>>{nullptr, std::move(e)};
  };
  if (::bind(fd.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(OpError("listen", path, core::os::ErrnoText(errno)));
  }
  // The file is private before any peer can connect: connect() is refused
  // until listen().
  if (::chmod(path.c_str(), mode) != 0) {
    // errno is saved before unlink can change it; the unlink removes the socket file that bind
    // created.
    int err = errno;
    ::unlink(path.c_str());
    return fail(core::errors::New(fmt::format("chmod {}: {}", path, core::os::ErrnoText(err))));
  }
  if (::listen(fd.fd(), SOMAXCONN) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return fail(OpError("listen", path, core::os::ErrnoText(err)));
  }
  return {std::make_shared<UnixListener>(std::move(fd), path), {}};
}

core::errors::Result<std::shared_ptr<UnixConn>> DialUnix(const std::string& path) {
  sockaddr_un sa;
  if (!Address(path, sa)) return {nullptr, OpError("dial", path, "invalid argument")};
  core::os::Fd fd = NewSocket();
  if (!fd) return {nullptr, OpError("dial", path, core::os::ErrnoText(errno))};
  int rc;
  do {
    rc = ::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {nullptr, OpError("dial", path, core::os::ErrnoText(errno))};
  return {std::make_shared<UnixConn>(std::move(fd), "->" + path), {}};
}

}  // namespace rza::agents::common
