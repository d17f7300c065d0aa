// The direct dialer: connects, Go's error texts, its time-out, the caller's
// deadline and stop request, keep-alive settings.

#include "agents/net/proxy/tcp_dialer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <thread>

#include "agents/net/proxy/servers.h"
#include "support/peer_process.h"

namespace rza::agents::net::proxy {
namespace {

using namespace std::chrono_literals;

int IntOpt(int fd, int level, int name) {
  // Starts at -1 so that a failed getsockopt reads as -1 rather than garbage.
  int v = -1;
  socklen_t len = sizeof v;
  ::getsockopt(fd, level, name, &v, &len);
  return v;
}

// A listener whose accept queue is full: further connects get no answer.
struct FullListener {
  // A backlog of 0, and the listener never accepts. The three non-blocking connects take up the
  // queue.
  FullListener() : l(false, 0) {
    for (auto& f : fillers) {
      f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(l.port()));
      ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The pause lets the fillers' handshakes settle before a test dials.
    std::this_thread::sleep_for(20ms);
  }
  ~FullListener() {
    for (int f : fillers) ::close(f);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(l.port()); }
  rza::testing::Listener l;
  int fillers[3] = {-1, -1, -1};
};

TEST(TcpDialer, ConnectsWithKeepAlive) {
  rza::testing::EchoServer echo, echo6(true);
  // Keep-alive of 30s is expected as both idle time and probe interval of 30 seconds, with
  // TCP_NODELAY also on.
  TcpDialer d({.timeout = 30s, .keepalive = 30s});
  for (std::string addr :
       {"127.0.0.1:" + std::to_string(echo.port()), "localhost:" + std::to_string(echo.port()),
        "[::1]:" + std::to_string(echo6.port())}) {
    SCOPED_TRACE(addr);
    auto [c, err] = d.Dial("tcp", addr, {});
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(IntOpt(c.fd(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOpt(c.fd(), IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(IntOpt(c.fd(), IPPROTO_TCP, TCP_KEEPINTVL), 30);
    EXPECT_EQ(IntOpt(c.fd(), IPPROTO_TCP, TCP_NODELAY), 1);
    ASSERT_EQ(::send(c.fd(), "hi", 2, MSG_NOSIGNAL), 2);
    char buf[2];
    // Two bytes echoed back prove the connection carries data.
    ASSERT_EQ(::recv(c.fd(), buf, 2, MSG_WAITALL), 2);
  }
}

TEST(TcpDialer, ErrorTexts) {
  TcpDialer d;
  int closed = rza::testing::FreeLoopbackPort();
  // These cover a port with no listener, a missing port, 70000 (above 65535), a service name that
  // does not resolve, and a name under the reserved .invalid domain.
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + std::to_string(closed),
       "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused"},
      {"127.0.0.1", "dial tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:70000", "dial tcp: address 70000: invalid port"},
      {"127.0.0.1:nosuchservice", "dial tcp: lookup tcp/nosuchservice: unknown port"},
      {"nosuch.invalid:80", "dial tcp: lookup nosuch.invalid: no such host"},
  };
  for (const auto& [addr, want] : cases) {
    auto [c, err] = d.Dial("tcp", addr, {});
    EXPECT_FALSE(c);
    EXPECT_EQ(err.text(), want);
  }
  auto [c, err] = d.Dial("udp", "127.0.0.1:53", {});
  EXPECT_EQ(err.text(), "dial udp: unknown network udp");
  // A tcp6 dial to an IPv4 literal has no address of the right family.
  auto [c6, err6] = d.Dial("tcp6", "127.0.0.1:80", {});
  EXPECT_EQ(err6.text(), "dial tcp6: lookup 127.0.0.1: no suitable address found");
}

TEST(TcpDialer, TimeOutDeadlineAndStop) {
  FullListener full;
  auto start = std::chrono::steady_clock::now();
  // The dialer's own 100 ms time-out. The 5s bound only checks that the wait ended long before any
  // default would.
  auto [c1, e1] = TcpDialer({.timeout = 100ms}).Dial("tcp", full.addr(), {});
  EXPECT_EQ(e1.text(), "dial tcp " + full.addr() + ": i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // The caller's deadline when it comes first.
  auto [c2, e2] = TcpDialer({.timeout = 30s})
                      .Dial("tcp", full.addr(), {{}, std::chrono::steady_clock::now() + 50ms});
  EXPECT_EQ(e2.text(), "dial tcp " + full.addr() + ": i/o timeout");

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // There is neither a time-out nor a deadline here, so only the stop request ends the connect.
  auto [c3, e3] = TcpDialer().Dial("tcp", full.addr(), {stop.get_token(), {}});
  stopper.join();
  EXPECT_EQ(e3.text(), "dial tcp " + full.addr() + ": operation was canceled");
}

}  // namespace
}  // namespace rza::agents::net::proxy
