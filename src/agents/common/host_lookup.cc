/*
 * Resolves a host name with getaddrinfo and turns each IPv4 or IPv6 answer into a HostAddr,
 * skipping every other family.
 */
#include "agents/common/host_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace rza::agents::common {

core::errors::Result<std::vector<HostAddr>> SystemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  // A resolver failure returns no addresses and an error "lookup <host>: <resolver message>".
  if (rc != 0)
    return {{}, core::errors::New(std::string("lookup ") + host + ": " + ::gai_strerror(rc))};
  // Frees the answer list on every later return, even when no entry is usable.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(res, ::freeaddrinfo);
  std::vector<HostAddr> out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // The length check guards the cast: an entry shorter than its family's address structure is
    // skipped.
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&sa->sin_addr);
      out.push_back({IP::V4(std::span<const uint8_t, 4>(b, 4)), 0});
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      const auto* b = reinterpret_cast<const uint8_t*>(&sa->sin6_addr);
      // Only IPv6 entries carry a scope; IPv4 entries keep zero.
      out.push_back({IP::V6(std::span<const uint8_t, 16>(b, 16)), sa->sin6_scope_id});
    }
  }
  return {std::move(out), {}};
}

}  // namespace rza::agents::common
