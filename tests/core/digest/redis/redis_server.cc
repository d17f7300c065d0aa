/*
 * Starts a throwaway redis-server on a loopback port and performs one request and answer exchange
 * with it. freePort finds a port, the server is launched as a Child on it, and connectWhenUp polls
 * until the server accepts a connection or ends. exchange then writes the whole request and reads
 * until the server closes. ExchangeWithRedisServer repeats this up to kPortAttempts times in one
 * temporary directory, since another process may take the port before the server binds it.
 */
#include "redis_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/child.h"
#include "support/temp_dir.h"

namespace rza::testing::redis {
namespace {

using core::errors::Error;
using core::errors::New;

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr int kPortAttempts = 5;

Error sysError(const std::string& what) { return New(what + ": " + std::strerror(errno)); }

// Owns one descriptor and closes it on destruction. A negative value is never closed, and copying
// is disabled so that a descriptor is closed only once.
class fd {
 public:
  explicit fd(int f) : f_(f) {}
  fd(const fd&) = delete;
  fd& operator=(const fd&) = delete;
  ~fd() {
    if (f_ >= 0) ::close(f_);
  }
  int get() const { return f_; }

 private:
  int f_;
};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port that was free a moment ago; the server may still lose it to
// another process, which the caller handles by trying again.
core::errors::Result<uint16_t> freePort() {
  fd s(::socket(AF_INET, SOCK_STREAM, 0));
  if (s.get() < 0) return {0, sysError("socket")};
  // Port 0 lets the kernel pick a free port, and getsockname reads it back. The socket closes when
  // s goes out of scope, which leaves the port free again.
  sockaddr_in a = loopback(0);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {0, sysError("bind")};
  socklen_t len = sizeof a;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return {0, sysError("getsockname")};
  }
  return {ntohs(a.sin_port), {}};
}

// Leaves the ended child unreaped: Child reaps it.
bool exited(const Child& c) {
  if (c.pid() <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, and a failing waitid is taken as ended. si_pid keeps its
  // zero from initialisation while the child is still running.
  if (::waitid(P_PID, c.pid(), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

// Connects once the server listens; fails when it has ended instead.
core::errors::Result<int> connectWhenUp(const Child& server, uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return {-1, sysError("socket")};
    sockaddr_in a = loopback(port);
    // A refused connection means the server is not listening yet. Each attempt uses a new socket.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return {s, {}};
    ::close(s);
    if (exited(server)) return {-1, New("redis-server ended before it listened")};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {-1, New("redis-server did not listen in time")};
}

core::errors::Result<std::string> exchange(int s, std::string_view request) {
  // Ten-second send and receive timeouts turn a silent server into a send or recv error instead of
  // a hang.
  timeval limit{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  while (!request.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE. The loop resends
    // whatever part a short send left.
    ssize_t n = ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0) return {{}, sysError("send")};
    request.remove_prefix(static_cast<size_t>(n));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n < 0) return {{}, sysError("recv")};
    if (n == 0) return {std::move(out), {}};
    out.append(buf, static_cast<size_t>(n));
  }
}

core::errors::Result<std::string> tryOnce(const TempDir& dir, std::string_view request) {
  auto [port, perr] = freePort();
  if (perr) return {{}, perr};
  // The server logs to a file, so its output pipes never fill up.
  Child server({kRedisServer, "--bind", "127.0.0.1", "--port", std::to_string(port), "--save", "",
                "--appendonly", "no", "--dir", dir.Path(), "--logfile", dir.Path("redis.log"),
                "--daemonize", "no"});
  auto [s, cerr] = connectWhenUp(server, port);
  if (cerr) return {{}, cerr};
  // conn is declared after server, so it is destroyed first and the connection closes before the
  // Child is torn down.
  fd conn(s);
  return exchange(conn.get(), request);
}

}  // namespace

core::errors::Result<std::string> ExchangeWithRedisServer(std::string_view request) {
  TempDir dir("rza-redis");
  if (dir.Path().empty()) return {{}, sysError("mkdtemp")};
  core::errors::Result<std::string> r;
  // Any error causes another attempt, not only a lost port. After the last attempt r holds that
  // attempt's error.
  for (int i = 0; i < kPortAttempts; ++i) {
    r = tryOnce(dir, request);
    if (!r.err) break;
  }
  return r;
}

}  // namespace rza::testing::redis
