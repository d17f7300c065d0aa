// The SOCKS5 client against a scripted server (the exact bytes each way,
// and the answers a real proxy seldom gives) and against real proxies:
// microsocks with and without user name and password, and dante with a
// rule that refuses one destination.

#include "agents/net/proxy/socks5.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <thread>

#include <fmt/format.h>

#include "agents/net/proxy/servers.h"
#include "agents/net/proxy/tcp_dialer.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace rza::agents::net::proxy {
namespace {

using rza::testing::ScriptedServer;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Version 5, one method offered, method 0 (no authentication). This is the exact greeting the
// client sends when it has no credentials, and also when its credentials are too long to send.
const Bytes kNoAuthGreeting{5, 1, 0};
// The server's choice: version 5, method 0. It is used wherever a script must get past the
// greeting.
const Bytes kChooseNone{5, 0};
// A successful connect reply is ten bytes: version 5, code 0, a reserved byte, address type 1
// (IPv4), then four address bytes and two port bytes, all zero.
const Bytes kConnectOK{5, 0, 0, 1, 0, 0, 0, 0, 0, 0};

// Each client reaches its proxy with a real direct dialer, so the bytes cross a loopback socket.
std::shared_ptr<core::net::Dialer> Forward() { return std::make_shared<TcpDialer>(); }

Socks5 Client(const ScriptedServer& s, std::optional<Auth> auth = std::nullopt) {
  return Socks5("tcp", s.addr(), std::move(auth), Forward());
}

// Sends one byte through a connection the client handed back, so the
// scripted server sees that the stream now belongs to the caller.
void SendMark(const core::os::Fd& c) { ASSERT_EQ(::send(c.fd(), "x", 1, MSG_NOSIGNAL), 1); }

// A connect request is version 5, command 1, a reserved 0, an address type, the address, then the
// port big-endian. For example, 443 becomes {1, 187} because 1*256+187 = 443, and 8080 becomes
// {0x1f, 0x90}. Type 1 carries 4 bytes, type 4 carries 16 bytes (here fifteen zeros then 1 for
// ::1), and type 3 carries a length byte and then the name.
TEST(Socks5Bytes, DestinationForms) {
  struct Case {
    std::string dest;
    Bytes request;
  };
  const Case cases[] = {
      {"127.0.0.1:80", {5, 1, 0, 1, 127, 0, 0, 1, 0, 80}},
      {"[::1]:443", Cat({{5, 1, 0, 4}, Bytes(15, 0), {1}, {1, 187}})},
      // An IPv4-mapped literal goes out as the IPv4 address.
      {"[::ffff:10.0.0.1]:8080", {5, 1, 0, 1, 10, 0, 0, 1, 0x1f, 0x90}},
      // Names are sent for the proxy to resolve.
      {"api.example.org:65535", Cat({{5, 1, 0, 3, 15}, Text("api.example.org"), {0xff, 0xff}})},
      {"LOCALHOST:1", Cat({{5, 1, 0, 3, 9}, Text("LOCALHOST"), {0, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    // The server reads exactly the request's length. Any byte the client sent beyond it would show
    // up after the request and before the mark in received().
    ScriptedServer s({{3, kChooseNone}, {c.request.size(), kConnectOK}});
    auto [conn, err] = Client(s).Dial("tcp", c.dest, {});
    ASSERT_FALSE(err) << err.text();
    // The mark arrives only if the returned descriptor is still the live stream to the proxy.
    SendMark(conn);
    conn.Close();
    s.Wait();
    EXPECT_EQ(s.received(), Cat({kNoAuthGreeting, c.request, Text("x")}));
    EXPECT_TRUE(s.closed_by_client());
  }
}

// With credentials the greeting offers two methods, 0 and 2, giving {5, 2, 0, 2}. The
// sub-negotiation is version 1, length 4, "user", length 2, "pw", which is 1+1+4+1+2 = 9 bytes,
// answered by {1, 0} (success).
TEST(Socks5Bytes, UserAndPassword) {
  const Bytes connect{5, 1, 0, 1, 127, 0, 0, 1, 0, 80};
  ScriptedServer s({{4, {5, 2}}, {9, {1, 0}}, {connect.size(), kConnectOK}});
  auto [conn, err] = Client(s, Auth{"user", "pw"}).Dial("tcp4", "127.0.0.1:80", {});
  ASSERT_FALSE(err) << err.text();
  conn.Close();
  s.Wait();
  EXPECT_EQ(s.received(), Cat({{5, 2, 0, 2}, {1, 4}, Text("user"), {2}, Text("pw"), connect}));
}

TEST(Socks5Bytes, EmptyCredentialsWhenProxyInsistsOnThem) {
  // Nothing was offered, but the proxy chose user/password: two zero lengths.
  const Bytes connect{5, 1, 0, 1, 127, 0, 0, 1, 0, 80};
  // Here the greeting is three bytes, since no method 2 was offered. The sub-negotiation is
  // version 1 followed by two zero lengths, three bytes in all.
  ScriptedServer s({{3, {5, 2}}, {3, {1, 0}}, {connect.size(), kConnectOK}});
  auto [conn, err] = Client(s).Dial("tcp", "127.0.0.1:80", {});
  ASSERT_FALSE(err) << err.text();
  conn.Close();
  s.Wait();
  EXPECT_EQ(s.received(), Cat({kNoAuthGreeting, {1, 0, 0}, connect}));
}

// The server reads only a 3-byte greeting, because over-long credentials are not offered. It then
// picks method 2 anyway, which forces the length check.
TEST(Socks5Bytes, LongCredentialsAreNeverSentWithAWrappedLength) {
  for (const Auth& auth :
       {Auth{std::string(256, 'u'), "pw"}, Auth{"user", std::string(300, 'p')}}) {
    ScriptedServer s({{3, {5, 2}}});
    auto [conn, err] = Client(s, auth).Dial("tcp", "127.0.0.1:80", {});
    EXPECT_EQ(err.text(), "proxy: SOCKS5 proxy at " + s.addr() +
                              " requires username/password authentication, and the user name or "
                              "password is longer than 255 bytes");
    s.Wait();
    // Only the greeting without credentials went out, and the connection was closed.
    EXPECT_EQ(s.received(), kNoAuthGreeting);
    EXPECT_TRUE(s.closed_by_client());
  }
  // 255 bytes still fit.
  const std::string user(255, 'u');
  // 255 bytes fit in one length byte. The credentials message is 1+1+255+1+2 = 260 bytes, written
  // here as 2 + 255 + 1 + 2.
  ScriptedServer s({{4, {5, 2}}, {2 + 255 + 1 + 2, {1, 0}}, {10, kConnectOK}});
  auto [conn, err] = Client(s, Auth{user, "pw"}).Dial("tcp", "127.0.0.1:80", {});
  ASSERT_FALSE(err) << err.text();
  conn.Close();
  s.Wait();
  // Offsets 4 and 5 follow the 4-byte greeting: sub-negotiation version 1, then length 255, which
  // did not wrap to 0.
  EXPECT_EQ(Bytes(s.received().begin() + 4, s.received().begin() + 6), (Bytes{1, 255}));
}

// Bound address forms in the reply are IPv4 (4 bytes), IPv6 (16 bytes), and a name of 11 bytes
// ("bound.local") after its length byte. Each is followed by a two-byte port.
TEST(Socks5Bytes, BoundAddressForms) {
  const Bytes request{5, 1, 0, 1, 127, 0, 0, 1, 0, 80};
  const Bytes replies[] = {
      {5, 0, 0, 1, 10, 0, 0, 1, 0x1f, 0x90},
      Cat({{5, 0, 0, 4}, Bytes(16, 0xab), {0, 1}}),
      Cat({{5, 0, 0, 3, 11}, Text("bound.local"), {0, 2}}),
      // A name of length 0: the length byte, then the port.
      {5, 0, 0, 3, 0, 0, 3},
  };
  for (const Bytes& reply : replies) {
    // The bound address and port are read up to the last byte and no
    // further: the byte after them is the destination's.
    ScriptedServer s({{3, kChooseNone}, {request.size(), Cat({reply, Text("D")})}});
    auto [conn, err] = Client(s).Dial("tcp", "127.0.0.1:80", {});
    ASSERT_FALSE(err) << err.text();
    char c = 0;
    // The first byte readable by the caller must be the 'D' sent after the reply. If the client
    // read too few bytes of the reply, a leftover reply byte would come first. If it read too
    // many, it would have taken the 'D' itself.
    ASSERT_EQ(::recv(conn.fd(), &c, 1, 0), 1);
    EXPECT_EQ(c, 'D');
    conn.Close();
    s.Wait();
  }
}

// "unexpected EOF" means the stream ended part way through a field, as when {5} arrives where two
// bytes are due. A bare "EOF" means nothing of the field arrived at all. Connect reply codes 5, 2
// and 8 each have a text, while code 12 falls back to "unknown error".
TEST(Socks5Errors, EveryFailureClosesTheProxyConnection) {
  const Bytes request{5, 1, 0, 1, 127, 0, 0, 1, 0, 80};
  struct Case {
    std::string name;
    std::vector<ScriptedServer::Step> script;
    std::optional<Auth> auth;
    std::string want;  // after "proxy: "; {} stands for the proxy's address
  };
  const Case cases[] = {
      {"no acceptable method", {{3, {5, 255}}}, {}, "SOCKS5 proxy at {} requires authentication"},
      {"wrong version", {{3, {4, 0}}}, {}, "SOCKS5 proxy at {} has unexpected version 4"},
      {"greeting cut short",
       {{3, {5}}},
       {},
       "failed to read greeting from SOCKS5 proxy at {}: unexpected EOF"},
      {"no greeting reply", {{3, {}}}, {}, "failed to read greeting from SOCKS5 proxy at {}: EOF"},
      {"credentials refused",
       {{4, {5, 2}}, {5, {1, 1}}},
       Auth{"u", "p"},
       "SOCKS5 proxy at {} rejected username/password"},
      {"no auth reply",
       {{4, {5, 2}}, {5, {}}},
       Auth{"u", "p"},
       "failed to read authentication reply from SOCKS5 proxy at {}: EOF"},
      {"refused",
       {{3, kChooseNone}, {10, {5, 5, 0, 1}}},
       {},
       "SOCKS5 proxy at {} failed to connect: connection refused"},
      {"forbidden",
       {{3, kChooseNone}, {10, {5, 2, 0, 1}}},
       {},
       "SOCKS5 proxy at {} failed to connect: connection forbidden"},
      {"address type",
       {{3, kChooseNone}, {10, {5, 8, 0, 1}}},
       {},
       "SOCKS5 proxy at {} failed to connect: address type not supported"},
      {"unknown code",
       {{3, kChooseNone}, {10, {5, 12, 0, 1}}},
       {},
       "SOCKS5 proxy at {} failed to connect: unknown error"},
      {"connect reply cut short",
       {{3, kChooseNone}, {10, {5, 0}}},
       {},
       "failed to read connect reply from SOCKS5 proxy at {}: unexpected EOF"},
      {"unknown bound type",
       {{3, kChooseNone}, {10, {5, 0, 0, 9}}},
       {},
       "got unknown address type 9 from SOCKS5 proxy at {}"},
      {"no domain length",
       {{3, kChooseNone}, {10, {5, 0, 0, 3}}},
       {},
       "failed to read domain length from SOCKS5 proxy at {}: EOF"},
      {"bound address cut short",
       {{3, kChooseNone}, {10, {5, 0, 0, 1, 1, 2}}},
       {},
       "failed to read address from SOCKS5 proxy at {}: unexpected EOF"},
      {"no bound port",
       {{3, kChooseNone}, {10, {5, 0, 0, 1, 1, 2, 3, 4}}},
       {},
       "failed to read port from SOCKS5 proxy at {}: EOF"},
      {"bad port", {}, {}, "failed to parse port number: http"},
      {"port zero", {}, {}, "port number out of range: 0"},
      {"port too big", {}, {}, "port number out of range: 65536"},
      {"long name",
       {{3, kChooseNone}},
       {},
       "destination hostname too long: " + std::string(256, 'n')},
  };
  const std::map<std::string, std::string> dest{{"bad port", "127.0.0.1:http"},
                                                {"port zero", "127.0.0.1:0"},
                                                {"port too big", "127.0.0.1:65536"},
                                                {"long name", std::string(256, 'n') + ":80"}};
  // The three port cases give the server no script, so it sends nothing. Yet each case expects the
  // port error and a close seen by the server. So the client reaches the proxy before it rejects
  // these ports, and that connection is still closed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s(c.script);
    std::string to = dest.count(c.name) ? dest.at(c.name) : "127.0.0.1:80";
    auto [conn, err] = Client(s, c.auth).Dial("tcp", to, {});
    EXPECT_FALSE(conn);
    std::string want = "proxy: " + c.want;
    // Only the first "{}" is replaced; each expected text holds at most one.
    if (size_t at = want.find("{}"); at != std::string::npos) want.replace(at, 2, s.addr());
    EXPECT_EQ(err.text(), want);
    s.Wait();
    // True only if the server's read returned 0, an orderly close, within its three-second wait
    // after the script.
    EXPECT_TRUE(s.closed_by_client());
  }
}

// Counts its dials and fails them all.
class FailingDialer final : public core::net::Dialer {
 public:
  // Counting the dials shows whether the client tried to reach the proxy at all.
  core::errors::Result<core::os::Fd> Dial(std::string_view, std::string_view,
                                          const core::net::DialContext&) override {
    ++dials;
    return {{}, core::errors::New("dial tcp 192.0.2.1:1080: connect: network is unreachable")};
  }
  int dials = 0;
};

TEST(Socks5Errors, NetworkAndForwardDialer) {
  auto forward = std::make_shared<FailingDialer>();
  Socks5 client("tcp", "192.0.2.1:1080", std::nullopt, forward);
  // A udp network is refused before any dial, so the count stays 0. By contrast, tcp6 is accepted
  // and passed to the forward dialer.
  auto [c1, e1] = client.Dial("udp", "127.0.0.1:53", {});
  EXPECT_EQ(e1.text(), "proxy: no support for SOCKS5 proxy connections of type udp");
  EXPECT_EQ(forward->dials, 0);
  // The forward dialer's error comes back unchanged.
  auto [c2, e2] = client.Dial("tcp6", "[::1]:80", {});
  // The forward dialer's error is not prefixed with "proxy: ".
  EXPECT_EQ(e2.text(), "dial tcp 192.0.2.1:1080: connect: network is unreachable");
  EXPECT_EQ(forward->dials, 1);
}

TEST(Socks5Errors, SilentProxyMeetsTheDeadlineOrTheStop) {
  // The kernel completes the handshake from the backlog, but nothing is ever read or written. The
  // client therefore blocks waiting for the greeting reply until its deadline or its stop.
  rza::testing::Listener silent;  // accepts (backlog) and never answers
  const std::string addr = "127.0.0.1:" + std::to_string(silent.port());
  Socks5 client("tcp", addr, std::nullopt, Forward());

  // In DialContext the first member is the stop token and the second is the deadline, as the two
  // calls here show.
  auto [c1, e1] =
      client.Dial("tcp", "127.0.0.1:80", {{}, std::chrono::steady_clock::now() + 100ms});
  EXPECT_TRUE(e1.text().starts_with("proxy: failed to read greeting from SOCKS5 proxy at " + addr +
                                    ": read tcp 127.0.0.1:"))
      << e1.text();
  EXPECT_TRUE(e1.text().ends_with("->" + addr + ": i/o timeout")) << e1.text();

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // There is no deadline here, so only the request from the other thread after 50 ms ends the
  // wait.
  auto [c2, e2] = client.Dial("tcp", "127.0.0.1:80", {stop.get_token(), {}});
  stopper.join();
  EXPECT_TRUE(e2.text().ends_with(": operation was canceled")) << e2.text();
}

// Real proxies. Each starts on a free loopback port with its own settings.
class RealSocksPeer : public ::testing::Test {
 protected:
  void StartMicrosocks(std::vector<std::string> extra = {}) {
    if (!rza::testing::Executable("/usr/bin/microsocks"))
      GTEST_SKIP() << "microsocks is not installed (scripts/deps/netsetup.txt)";
    port_ = rza::testing::FreeLoopbackPort();
    std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                  std::to_string(port_)};
    // Extra arguments, such as -u and -P for credentials, follow the listen address and port.
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(peer_.Start(argv, port_)) << "microsocks did not start";
  }

  // Dante refusing connections to one port by rule, passing the rest.
  void StartDante(int blocked_port) {
    if (!rza::testing::Executable("/usr/sbin/danted"))
      GTEST_SKIP() << "dante-server is not installed (scripts/deps/netsetup.txt)";
    port_ = rza::testing::FreeLoopbackPort();
    std::string conf = dir_.Path("danted.conf");
    rza::testing::WriteFile(conf, fmt::format(R"(logoutput: stderr
internal: 127.0.0.1 port = {}
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.unprivileged: nobody
client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks block {{ from: 0.0.0.0/0 to: 127.0.0.1/32 port = {} }}
socks pass {{ from: 0.0.0.0/0 to: 0.0.0.0/0 }}
)",
                                              port_, blocked_port));
    ASSERT_TRUE(
        peer_.Start({"/usr/sbin/danted", "-f", conf, "-N", "1"}, port_, dir_.Path("danted.log")))
        << "danted did not start: " << rza::testing::ReadFile(dir_.Path("danted.log"));
  }

  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // One line through the tunnel and back.
  static void ExpectEcho(const core::os::Fd& c) {
    ASSERT_EQ(::send(c.fd(), "ping", 4, MSG_NOSIGNAL), 4);
    char buf[4] = {};
    // MSG_WAITALL keeps recv waiting until all four bytes are back. MSG_NOSIGNAL on send turns a
    // closed peer into an error rather than SIGPIPE.
    ASSERT_EQ(::recv(c.fd(), buf, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string_view(buf, 4), "ping");
  }

  rza::testing::TempDir dir_;
  rza::testing::PeerProcess peer_;
  int port_ = 0;
};

TEST_F(RealSocksPeer, MicrosocksWithoutCredentials) {
  StartMicrosocks();
  rza::testing::EchoServer echo;
  rza::testing::EchoServer echo6(true);
  Socks5 client("tcp", addr(), std::nullopt, Forward());
  // These cover an IPv4 literal, a name that the proxy resolves, and an IPv6 literal aimed at the
  // IPv6 echo server.
  for (std::string dest :
       {"127.0.0.1:" + std::to_string(echo.port()), "localhost:" + std::to_string(echo.port()),
        "[::1]:" + std::to_string(echo6.port())}) {
    SCOPED_TRACE(dest);
    auto [conn, err] = client.Dial("tcp", dest, {});
    ASSERT_FALSE(err) << err.text();
    ExpectEcho(conn);
  }
  // Nothing listens on the port the echo server had: refused by the proxy.
  int closed = rza::testing::FreeLoopbackPort();
  auto [conn, err] = client.Dial("tcp", "127.0.0.1:" + std::to_string(closed), {});
  EXPECT_EQ(err.text(),
            "proxy: SOCKS5 proxy at " + addr() + " failed to connect: connection refused");
}

TEST_F(RealSocksPeer, MicrosocksWithCredentials) {
  StartMicrosocks({"-u", "agent", "-P", "s3cret"});
  rza::testing::EchoServer echo;
  const std::string dest = "127.0.0.1:" + std::to_string(echo.port());

  auto [ok, err] = Socks5("tcp", addr(), Auth{"agent", "s3cret"}, Forward()).Dial("tcp", dest, {});
  ASSERT_FALSE(err) << err.text();
  ExpectEcho(ok);

  // A fresh client per credential set against one proxy: correct, wrong, and none.
  auto [bad, e1] = Socks5("tcp", addr(), Auth{"agent", "wrong"}, Forward()).Dial("tcp", dest, {});
  EXPECT_EQ(e1.text(), "proxy: SOCKS5 proxy at " + addr() + " rejected username/password");

  auto [none, e2] = Socks5("tcp", addr(), std::nullopt, Forward()).Dial("tcp", dest, {});
  EXPECT_EQ(e2.text(), "proxy: SOCKS5 proxy at " + addr() + " requires authentication");
}

TEST_F(RealSocksPeer, DanteRefusesByRule) {
  rza::testing::EchoServer blocked, allowed;
  StartDante(blocked.port());
  Socks5 client("tcp", addr(), std::nullopt, Forward());
  auto [conn, err] = client.Dial("tcp", "127.0.0.1:" + std::to_string(blocked.port()), {});
  EXPECT_EQ(err.text(),
            "proxy: SOCKS5 proxy at " + addr() + " failed to connect: connection forbidden");
  // Zero accepts on the blocked echo server show that the proxy refused before connecting onward.
  EXPECT_EQ(blocked.accepted(), 0);

  auto [ok, e2] = client.Dial("tcp", "127.0.0.1:" + std::to_string(allowed.port()), {});
  ASSERT_FALSE(e2) << e2.text();
  ExpectEcho(ok);
}

}  // namespace
}  // namespace rza::agents::net::proxy
