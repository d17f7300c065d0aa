/*
 * Dials TCP destinations through a SOCKS5 proxy. Dial opens a connection to the proxy through
 * forward_, and Handshake then runs the exchange on it in order: the method greeting, Authenticate
 * when the proxy picks username/password, and Connect with the CONNECT request and its reply.
 * Every step uses WriteAll and ReadFull under the caller's DialContext, and Failure words step
 * errors with the proxy address. After a successful handshake the same descriptor carries the
 * tunnelled stream.
 */
#include "agents/net/proxy/socks5.h"

#include <span>
#include <vector>

#include "agents/net/proxy/io.h"
#include "core/gofmt/strconv.h"
#include "core/netaddr/ip.h"
#include "core/netaddr/netaddr.h"

namespace rza::agents::net::proxy {

namespace {

using core::errors::Error;
using core::errors::Result;

constexpr uint8_t kVersion = 5;
constexpr uint8_t kAuthVersion = 1;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPass = 2;
constexpr uint8_t kMethodNoAcceptable = 255;
constexpr uint8_t kCmdConnect = 1;
constexpr uint8_t kAtypIPv4 = 1;
constexpr uint8_t kAtypDomain = 3;
constexpr uint8_t kAtypIPv6 = 4;
// A length that does not fit the one-byte length fields.
constexpr size_t kMaxField = 255;

Error Fail(std::string text) { return core::errors::New(std::move(text)); }

}  // namespace

std::string_view Socks5ErrorText(uint8_t code) {
  // Codes past the end of kSocks5Errors read as "unknown error". Connect treats a code whose text
  // is empty as success.
  return code < kSocks5Errors.size() ? kSocks5Errors[code] : "unknown error";
}

Socks5::Socks5(std::string network, std::string addr, std::optional<Auth> auth,
               std::shared_ptr<core::net::Dialer> forward)
    : network_(std::move(network)), addr_(std::move(addr)), forward_(std::move(forward)) {
  // Without credentials user_ stays empty, so Handshake offers no username/password method.
  if (auth) {
    user_ = std::move(auth->user);
    password_ = std::move(auth->password);
  }
}

Error Socks5::Failure(std::string_view what, const Error& err) const {
  return Fail("proxy: failed to " + std::string(what) + " SOCKS5 proxy at " + addr_ + ": " +
              err.text());
}

Result<core::os::Fd> Socks5::Dial(std::string_view network, std::string_view address,
                                  const core::net::DialContext& ctx) {
  // The requested network is checked before anything is dialled. The proxy itself is reached with
  // network_, whatever network is asked for here.
  if (network != "tcp" && network != "tcp6" && network != "tcp4") {
    return {{},
            Fail("proxy: no support for SOCKS5 proxy connections of type " + std::string(network))};
  }
  auto [conn, err] = forward_->Dial(network_, addr_, ctx);
  if (err) return {{}, err};
  // From here on `conn` closes the proxy connection on every failure.
  auto [hp, serr] = core::netaddr::SplitHostPort(address);
  if (serr) return {{}, serr};
  // For "example.org:443", the port must parse in base 10 and lie in 1 to 65535 so that it fits
  // the two port bytes.
  auto [port, perr] = core::gofmt::ParseInt(hp.second, 10, 0);
  if (perr) return {{}, Fail("proxy: failed to parse port number: " + hp.second)};
  if (port < 1 || port > 0xffff) return {{}, Fail("proxy: port number out of range: " + hp.second)};
  if (Error herr = Handshake(conn.fd(), hp.first, static_cast<uint16_t>(port), ctx)) {
    return {{}, herr};
  }
  return {std::move(conn), {}};
}

Error Socks5::Handshake(int fd, std::string_view host, uint16_t port,
                        const core::net::DialContext& ctx) const {
  // One buffer serves every message; it grows where a message needs more.
  std::vector<uint8_t> buf;
  buf.reserve(6 + host.size());

  // Credentials that do not fit their length byte are not offered at all.
  bool offer = !user_.empty() && user_.size() <= kMaxField && password_.size() <= kMaxField;
  buf = {kVersion, 1, kMethodNone};
  if (offer) buf = {kVersion, 2, kMethodNone, kMethodUserPass};
  if (Error err = WriteAll(fd, buf, ctx)) return Failure("write greeting to", err);

  buf.assign(2, 0);
  if (Error err = ReadFull(fd, buf, ctx)) return Failure("read greeting from", err);
  if (buf[0] != kVersion) {
    return Fail("proxy: SOCKS5 proxy at " + addr_ + " has unexpected version " +
                std::to_string(buf[0]));
  }
  // A chosen method other than no-acceptable and username/password is handled like none, and
  // Connect follows directly.
  if (buf[1] == kMethodNoAcceptable) {
    return Fail("proxy: SOCKS5 proxy at " + addr_ + " requires authentication");
  }
  if (buf[1] == kMethodUserPass) {
    if (Error err = Authenticate(fd, buf, ctx)) return err;
  }
  return Connect(fd, buf, host, port, ctx);
}

Error Socks5::Authenticate(int fd, std::vector<uint8_t>& buf,
                           const core::net::DialContext& ctx) const {
  // A length byte holds at most 255: a longer user name or password would
  // go out with a wrapped length and the proxy would read the wrong bytes.
  if (user_.size() > kMaxField || password_.size() > kMaxField) {
    return Fail("proxy: SOCKS5 proxy at " + addr_ +
                " requires username/password authentication, and the user name or password "
                "is longer than 255 bytes");
  }
  buf.clear();
  buf.push_back(kAuthVersion);
  // The request is {1, ulen, user..., plen, password...}; for user "u" and password "pw" it is 1,
  // 1, 'u', 2, 'p', 'w'.
  buf.push_back(static_cast<uint8_t>(user_.size()));
  buf.insert(buf.end(), user_.begin(), user_.end());
  buf.push_back(static_cast<uint8_t>(password_.size()));
  buf.insert(buf.end(), password_.begin(), password_.end());
  if (Error err = WriteAll(fd, buf, ctx)) return Failure("write authentication request to", err);

  buf.assign(2, 0);
  if (Error err = ReadFull(fd, buf, ctx)) return Failure("read authentication reply from", err);
  // Only the status byte is checked, and any non-zero status counts as a rejection.
  if (buf[1] != 0) {
    return Fail("proxy: SOCKS5 proxy at " + addr_ + " rejected username/password");
  }
  return {};
}

Error Socks5::Connect(int fd, std::vector<uint8_t>& buf, std::string_view host, uint16_t port,
                      const core::net::DialContext& ctx) const {
  buf = {kVersion, kCmdConnect, 0};
  // A host that is not an address literal goes out as a domain name for the proxy to resolve.
  if (std::optional<core::netaddr::IP> ip = core::netaddr::ParseIP(host)) {
    // An IPv4-mapped IPv6 literal goes out as the IPv4 address it maps.
    buf.push_back(ip->Is4() ? kAtypIPv4 : kAtypIPv6);
    std::span<const uint8_t> b = ip->Bytes();
    buf.insert(buf.end(), b.begin(), b.end());
  } else {
    if (host.size() > kMaxField) {
      return Fail("proxy: destination hostname too long: " + std::string(host));
    }
    buf.push_back(kAtypDomain);
    buf.push_back(static_cast<uint8_t>(host.size()));
    buf.insert(buf.end(), host.begin(), host.end());
  }
  // The port goes out big-endian: 443 becomes 0x01, 0xbb.
  buf.push_back(static_cast<uint8_t>(port >> 8));
  buf.push_back(static_cast<uint8_t>(port & 0xff));
  if (Error err = WriteAll(fd, buf, ctx)) return Failure("write connect request to", err);

  // The reply starts with version, reply code, a reserved byte and the address type; the type
  // decides how many bound-address bytes follow.
  buf.assign(4, 0);
  if (Error err = ReadFull(fd, buf, ctx)) return Failure("read connect reply from", err);
  if (std::string_view text = Socks5ErrorText(buf[1]); !text.empty()) {
    return Fail("proxy: SOCKS5 proxy at " + addr_ + " failed to connect: " + std::string(text));
  }

  size_t bound = 0;
  switch (buf[3]) {
    case kAtypIPv4:
      bound = 4;
      break;
    case kAtypIPv6:
      bound = 16;
      break;
    case kAtypDomain:
      buf.assign(1, 0);
      if (Error err = ReadFull(fd, buf, ctx)) return Failure("read domain length from", err);
      // A domain in the reply carries its own length byte, so 0 to 255 name bytes follow.
      bound = buf[0];
      break;
    default:
      return Fail("proxy: got unknown address type " + std::to_string(buf[3]) +
                  " from SOCKS5 proxy at " + addr_);
  }
  // The bound address and port are read and discarded, so the next byte on the descriptor is the
  // destination's data.
  buf.assign(bound, 0);
  if (Error err = ReadFull(fd, buf, ctx)) return Failure("read address from", err);
  buf.assign(2, 0);
  if (Error err = ReadFull(fd, buf, ctx)) return Failure("read port from", err);
  return {};
}

}  // namespace rza::agents::net::proxy
