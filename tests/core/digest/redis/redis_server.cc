#include "redis_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace rza::testing::redis {
namespace {

using core::errors::Error;
using core::errors::New;

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr int kPortAttempts = 5;

Error sysError(const std::string& what) { return New(what + ": " + std::strerror(errno)); }

class fd {
 public:
  explicit fd(int f = -1) : f_(f) {}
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
  sockaddr_in a = loopback(0);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {0, sysError("bind")};
  socklen_t len = sizeof a;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return {0, sysError("getsockname")};
  }
  return {ntohs(a.sin_port), {}};
}

// The server process; stopped and reaped when this goes away.
class process {
 public:
  process() = default;
  process(const process&) = delete;
  process& operator=(const process&) = delete;
  ~process() { Stop(); }

  Error Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
      pid_ = -1;
      return New(std::string("spawn redis-server: ") + std::strerror(rc));
    }
    return {};
  }

  // True once the process has ended (it is then reaped).
  bool Exited() {
    if (pid_ < 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

  void Stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Connects once the server listens; fails when it has ended instead.
core::errors::Result<int> connectWhenUp(process& p, uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return {-1, sysError("socket")};
    sockaddr_in a = loopback(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return {s, {}};
    ::close(s);
    if (p.Exited()) return {-1, New("redis-server ended before it listened")};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {-1, New("redis-server did not listen in time")};
}

core::errors::Result<std::string> exchange(int s, std::string_view request) {
  timeval limit{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  while (!request.empty()) {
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

core::errors::Result<std::string> tryOnce(const std::string& server, const std::string& dir,
                                          std::string_view request) {
  auto [port, perr] = freePort();
  if (perr) return {{}, perr};
  process p;
  std::string portText = std::to_string(port);
  Error err =
      p.Start({server, "--bind", "127.0.0.1", "--port", portText, "--save", "", "--appendonly",
               "no", "--dir", dir, "--logfile", dir + "/redis.log", "--daemonize", "no"});
  if (err) return {{}, err};
  auto [s, cerr] = connectWhenUp(p, port);
  if (cerr) return {{}, cerr};
  fd conn(s);
  return exchange(conn.get(), request);
}

}  // namespace

std::optional<std::string> FindRedisServer() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/redis-server";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

core::errors::Result<std::string> ExchangeWithRedisServer(const std::string& server,
                                                          std::string_view request) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "rza-redis-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {{}, sysError("mkdtemp")};
  core::errors::Result<std::string> r;
  for (int i = 0; i < kPortAttempts; ++i) {
    r = tryOnce(server, tmpl, request);
    if (!r.err) break;
  }
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return r;
}

}  // namespace rza::testing::redis
