#pragma once
// The SOCKS5 client (RFC 1928, CONNECT only; RFC 1929 user name and
// password): reaches the proxy through a forward dialer, negotiates the
// method, asks the proxy to connect to the destination and hands back the
// proxy connection, which then carries the destination's byte stream.
// Destination names are sent for the proxy to resolve, never resolved here.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/dialer.h"

namespace rza::agents::net::proxy {

// SOCKS5 credentials.
struct Auth {
  std::string user;
  std::string password;
};

// The texts of the connect reply codes 0 to 8; 0 is success. Codes of 9 or
// more read "unknown error".
inline constexpr std::array<std::string_view, 9> kSocks5Errors{
    "",
    "general failure",
    "connection forbidden",
    "network unreachable",
    "host unreachable",
    "connection refused",
    "TTL expired",
    "command not supported",
    "address type not supported",
};
std::string_view Socks5ErrorText(uint8_t code);

class Socks5 final : public core::net::Dialer {
 public:
  // `addr` is the proxy's "host:port"; `network` the one to reach it with.
  Socks5(std::string network, std::string addr, std::optional<Auth> auth,
         std::shared_ptr<core::net::Dialer> forward);

  // Every failure after the proxy was reached closes that connection.
  core::errors::Result<core::os::Fd> Dial(std::string_view network, std::string_view address,
                                          const core::net::DialContext& ctx) override;

  const std::string& addr() const { return addr_; }

 private:
  core::errors::Error Handshake(int fd, std::string_view host, uint16_t port,
                                const core::net::DialContext& ctx) const;
  core::errors::Error Authenticate(int fd, std::vector<uint8_t>& buf,
                                   const core::net::DialContext& ctx) const;
  core::errors::Error Connect(int fd, std::vector<uint8_t>& buf, std::string_view host,
                              uint16_t port, const core::net::DialContext& ctx) const;
  core::errors::Error Failure(std::string_view what, const core::errors::Error& err) const;

  std::string user_;
  std::string password_;
  std::string network_;
  std::string addr_;
  std::shared_ptr<core::net::Dialer> forward_;
};

}  // namespace rza::agents::net::proxy
