#pragma once
// Loopback servers for the dialer tests: an echo server as a destination,
// and a scripted SOCKS5 server for the exchanges no real proxy sends.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rza::testing {

// Listens on 127.0.0.1 (or ::1) on a port the kernel picks.
class Listener {
 public:
  explicit Listener(bool v6 = false, int backlog = 16) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len);
    ::listen(fd_, backlog);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  // The next connection, or -1 after `ms` milliseconds.
  int Accept(int ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Echoes every byte back on each connection it accepts.
class EchoServer {
 public:
  explicit EchoServer(bool v6 = false) : listener_(v6) {
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : conns_) t.join();
  }
  int port() const { return listener_.port(); }
  int accepted() const { return accepted_; }

 private:
  void Run() {
    while (!stop_) {
      int c = listener_.Accept(50);
      if (c < 0) continue;
      ++accepted_;
      conns_.emplace_back([c] {
        char buf[4096];
        for (;;) {
          pollfd p{c, POLLIN, 0};
          if (::poll(&p, 1, 5000) != 1) break;
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0 || ::write(c, buf, static_cast<size_t>(n)) != n) break;
        }
        ::close(c);
      });
    }
  }
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> conns_;
};

// Serves one connection by a script of steps: read so many bytes (kept in
// received()), then write the given bytes; after the script it ends its
// side of the stream (the client reads end-of-stream) and waits for the
// client to close (closed_by_client()).
class ScriptedServer {
 public:
  struct Step {
    size_t read = 0;
    std::vector<uint8_t> write;
  };

  explicit ScriptedServer(std::vector<Step> script) : script_(std::move(script)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() { Wait(); }
  int port() const { return listener_.port(); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port()); }

  // After the client is done (join happens in the destructor; call Wait first).
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<uint8_t>& received() const { return received_; }
  bool closed_by_client() const { return closed_; }

 private:
  void Run() {
    int c = listener_.Accept();
    if (c < 0) return;
    for (const Step& s : script_) {
      size_t got = 0;
      while (got < s.read) {
        uint8_t b[512];
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 3000) != 1) break;
        ssize_t n = ::read(c, b, std::min(sizeof b, s.read - got));
        if (n <= 0) break;
        received_.insert(received_.end(), b, b + n);
        got += static_cast<size_t>(n);
      }
      if (!s.write.empty()) {
        [[maybe_unused]] ssize_t n = ::write(c, s.write.data(), s.write.size());
      }
    }
    ::shutdown(c, SHUT_WR);
    pollfd p{c, POLLIN, 0};
    uint8_t b[64];
    // Anything more from the client, or its close, within a few seconds.
    while (::poll(&p, 1, 3000) == 1) {
      ssize_t n = ::read(c, b, sizeof b);
      if (n <= 0) {
        closed_ = n == 0;
        break;
      }
      received_.insert(received_.end(), b, b + n);
    }
    ::close(c);
  }

  Listener listener_;
  std::vector<Step> script_;
  std::vector<uint8_t> received_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace rza::testing
