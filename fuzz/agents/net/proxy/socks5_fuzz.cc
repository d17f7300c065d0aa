// SOCKS5 server replies: the client dials "through" a socket pair whose far
// end holds the input's reply bytes and then ends its stream. Input: one
// byte choosing the credentials and the destination, then the reply. On
// success the client must have read exactly the reply and not one byte of
// what follows it (that is the destination's stream); no error shows the
// password.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agents/net/proxy/socks5.h"
#include "support/fuzz_support.h"

namespace proxy = rza::agents::net::proxy;
using rza::fuzzing::CheckNoSecret;
using rza::fuzzing::Input;

namespace {

constexpr char kPassword[] = "Zq9pW7socks";

// Hands out one end of a socket pair; the other holds the reply.
class Pair final : public rza::core::net::Dialer {
 public:
  explicit Pair(std::string_view reply) : reply_(reply) {}
  ~Pair() override {
    if (far_ >= 0) ::close(far_);
  }
  rza::core::errors::Result<rza::core::os::Fd> Dial(std::string_view, std::string_view,
                                                    const rza::core::net::DialContext&) override {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      rza::fuzzing::Fail("socketpair");
    far_ = sv[1];
    if (::send(far_, reply_.data(), reply_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(reply_.size()))
      rza::fuzzing::Fail("send");
    ::shutdown(far_, SHUT_WR);
    return {rza::core::os::Fd(sv[0]), {}};
  }

 private:
  std::string_view reply_;
  int far_ = -1;
};

constexpr std::string_view kDestinations[] = {
    "127.0.0.1:80", "[::1]:443", "[::ffff:10.0.0.1]:8080", "api.example.org:65535", "h:0", "h:x"};

// How many bytes a well-formed exchange takes from the reply.
size_t ReplyLength(std::string_view reply, bool authenticated) {
  size_t n = 2 + (authenticated ? 2 : 0) + 4;
  if (reply.size() < n) return reply.size() + 1;
  switch (static_cast<uint8_t>(reply[n - 1])) {
    case 1:
      return n + 4 + 2;
    case 4:
      return n + 16 + 2;
    default:
      return reply.size() > n ? n + 1 + static_cast<uint8_t>(reply[n]) + 2 : reply.size() + 1;
  }
}

std::string Drain(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    rza::fuzzing::Secrets().emplace_back(kPassword);
    return true;
  }();
  (void)init;
  Input in(data, size);
  const uint8_t choice = in.Byte();
  const std::string_view reply = in.Rest();
  std::optional<proxy::Auth> auth;
  switch (choice & 3) {
    case 1:
      auth = proxy::Auth{"monitor", kPassword};
      break;
    case 2:
      auth = proxy::Auth{std::string(256, 'u'), kPassword};
      break;
    case 3:
      auth = proxy::Auth{"", kPassword};
      break;
  }
  const std::string_view dest = kDestinations[(choice >> 2) % std::size(kDestinations)];
  const char* network = choice & 0x80 ? "tcp6" : "tcp";

  proxy::Socks5 client("tcp", "proxy.test:1080", auth, std::make_shared<Pair>(reply));
  rza::core::net::DialContext ctx;
  ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto [conn, err] = client.Dial(network, dest, ctx);
  CheckNoSecret(err.text());
  if (err) {
    RZA_FUZZ_CHECK(!conn);
    return 0;
  }
  RZA_FUZZ_CHECK(conn && reply.size() >= 2);
  const bool authenticated = static_cast<uint8_t>(reply[1]) == 2;
  const size_t taken = ReplyLength(reply, authenticated);
  RZA_FUZZ_CHECK(taken <= reply.size());
  RZA_FUZZ_CHECK(Drain(conn.fd()) == reply.substr(taken));
  return 0;
}
