#include "core/aggregator/hostport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace rza::core::aggregator {

namespace {
errors::Error AddrError(std::string_view addr, std::string_view why) {
  return errors::New("address " + std::string(addr) + ": " + std::string(why));
}

// The port number of a decimal text or a service name; empty is port 0.
errors::Result<uint16_t> LookupPort(std::string_view addr, const std::string& port) {
  if (port.empty()) return {0, {}};
  unsigned v = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  if (ec == std::errc() && p == port.data() + port.size()) {
    if (v > 65535) return {0, AddrError(addr, "invalid port")};
    return {static_cast<uint16_t>(v), {}};
  }
  servent se{};
  servent* res = nullptr;
  char buf[1024];
  if (::getservbyname_r(port.c_str(), "udp", &se, buf, sizeof buf, &res) != 0 || !res)
    return {0, AddrError(addr, "unknown port")};
  return {ntohs(static_cast<uint16_t>(res->s_port)), {}};
}

bool FamilyFits(std::string_view network, int family) {
  if (network == "udp4") return family == AF_INET;
  if (network == "udp6") return family == AF_INET6;
  return family == AF_INET || family == AF_INET6;
}
}  // namespace

errors::Result<sockaddr_storage> ResolveUDPAddr(std::string_view network, std::string_view addr) {
  using R = errors::Result<sockaddr_storage>;
  auto [hp, err] = SplitHostPort(addr);
  if (err) return R{{}, err};
  auto [port, perr] = LookupPort(addr, hp.second);
  if (perr) return R{{}, perr};
  std::string host = hp.first;
  if (host.empty()) host = network == "udp6" ? "::1" : "127.0.0.1";

  addrinfo hints{};
  hints.ai_family = network == "udp4" ? AF_INET : network == "udp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    std::string why = (rc == EAI_NONAME || rc == EAI_NODATA) ? "no such host" : gai_strerror(rc);
    if (rc == EAI_ADDRFAMILY || rc == EAI_FAMILY) why = "no suitable address found";
    return R{{}, errors::New("lookup " + host + ": " + why)};
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(res, ::freeaddrinfo);
  // Of several addresses the first IPv4 one wins, as Go's resolver chooses.
  const addrinfo* pick = nullptr;
  for (const addrinfo* a = res; a; a = a->ai_next) {
    if (!FamilyFits(network, a->ai_family)) continue;
    if (!pick || (pick->ai_family != AF_INET && a->ai_family == AF_INET)) pick = a;
  }
  if (!pick) return R{{}, AddrError(addr, "no suitable address found")};
  sockaddr_storage out{};
  std::memcpy(&out, pick->ai_addr, pick->ai_addrlen);
  if (out.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out)->sin_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in6*>(&out)->sin6_port = htons(port);
  }
  return R{out, {}};
}

}  // namespace rza::core::aggregator
