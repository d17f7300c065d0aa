/*
 * Turns a network name such as "tcp4" and a host into socket addresses through getaddrinfo, turns
 * port texts into numbers, and reads the IP out of a socket address. Resolve derives the family
 * and the socket type from the network name, then filters the answers again by family and length.
 * SystemLookup runs Resolve with "tcp" and port 0 and pairs each IP with its IPv6 scope. Every
 * lookup error text is built by LookupText as "lookup <host>: <why>".
 */
#include "core/netaddr/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace rza::core::netaddr {

namespace {

// Only the last character counts: "tcp4" gives AF_INET, "udp6" gives AF_INET6, and "tcp" gives
// AF_UNSPEC.
int FamilyOf(std::string_view network) {
  if (network.ends_with('4')) return AF_INET;
  if (network.ends_with('6')) return AF_INET6;
  return AF_UNSPEC;
}

bool FamilyFits(std::string_view network, int family) {
  int want = FamilyOf(network);
  // With no family named, only IPv4 and IPv6 answers pass; any other family the resolver returns
  // is dropped.
  if (want != AF_UNSPEC) return family == want;
  return family == AF_INET || family == AF_INET6;
}

// The protocol whose services a network's ports name: "tcp4" is "tcp".
std::string_view ProtoOf(std::string_view network) { return network.substr(0, 3); }

socklen_t SockaddrSize(int family) {
  // Callers reach this only after FamilyFits has passed, so `family` is AF_INET or AF_INET6.
  return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

constexpr std::string_view kNoSuchHost = "no such host";
constexpr std::string_view kNoSuitableAddress = "no suitable address found";

std::string LookupText(const std::string& host, std::string_view why) {
  return "lookup " + host + ": " + std::string(why);
}

}  // namespace

errors::Result<std::vector<sockaddr_storage>> Resolve(std::string_view network,
                                                      const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = FamilyOf(network);
  // ProtoOf takes the first three characters, so "udp4" asks for datagrams. Asking for one socket
  // type keeps each address from coming back once per socket type.
  hints.ai_socktype = ProtoOf(network) == "udp" ? SOCK_DGRAM : SOCK_STREAM;
  // The service is always the decimal text of `port` (443 becomes "443"), so the services database
  // is never consulted.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  // A null node with no AI_PASSIVE makes getaddrinfo answer with the loopback addresses.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    std::string_view why = gai_strerror(rc);
    // Only these codes get fixed texts; any other code keeps gai_strerror's message.
    if (rc == EAI_NONAME || rc == EAI_NODATA) why = kNoSuchHost;
    if (rc == EAI_ADDRFAMILY || rc == EAI_FAMILY) why = kNoSuitableAddress;
    return {{}, errors::New(LookupText(host, why))};
  }
  // Frees the list on every path from here on, including a throwing push_back.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(res, ::freeaddrinfo);
  std::vector<sockaddr_storage> out;
  for (const addrinfo* a = res; a; a = a->ai_next) {
    // A length below the family's struct would make IPOf read past the copied bytes; one above
    // sockaddr_storage would overflow `ss`.
    if (!FamilyFits(network, a->ai_family) || a->ai_addrlen < SockaddrSize(a->ai_family) ||
        a->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    sockaddr_storage ss{};
    std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
    out.push_back(ss);
  }
  if (out.empty()) {
    // Unlike the resolver's own failures, this case carries a code that callers can test for.
    return {{}, errors::New(LookupText(host, kNoSuitableAddress), kNoAddressOfFamily)};
  }
  return {std::move(out), {}};
}

// A decimal port that is too large for `unsigned` sets result_out_of_range and skips the service
// lookup, ending as an unknown port.
errors::Result<uint16_t> LookupPort(std::string_view network, const std::string& port) {
  if (port.empty()) return {0, {}};
  unsigned v = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  if (ec == std::errc() && end == port.data() + port.size()) {
    // "70000" parses as a number but is above 65535, so the result is an invalid port, not an
    // unknown one.
    if (v > 65535) return {0, errors::New("address " + port + ": invalid port", kInvalidPort)};
    return {static_cast<uint16_t>(v), {}};
  }
  const std::string proto(ProtoOf(network));
  if (ec != std::errc::result_out_of_range) {
    servent se{};
    servent* res = nullptr;
    char buf[1024];
    // getservbyname_r fills the caller's buffer and does not use shared state; s_port is in
    // network byte order, hence ntohs.
    if (::getservbyname_r(port.c_str(), proto.c_str(), &se, buf, sizeof buf, &res) == 0 && res) {
      return {ntohs(static_cast<uint16_t>(res->s_port)), {}};
    }
  }
  return {0, errors::New("lookup " + proto + "/" + port + ": unknown port", kUnknownPort)};
}

std::optional<IP> IPOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    const auto* b = reinterpret_cast<const uint8_t*>(&sa->sin_addr);
    return IP::V4(std::span<const uint8_t, 4>(b, 4));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    const auto* b = reinterpret_cast<const uint8_t*>(&sa->sin6_addr);
    return IP::V6(std::span<const uint8_t, 16>(b, 16));
  }
  return std::nullopt;
}

errors::Result<std::vector<HostAddr>> SystemLookup(const std::string& host) {
  // Rejected here because Resolve would answer an empty host with the loopback addresses.
  if (host.empty()) return {{}, errors::New(LookupText(host, kNoSuchHost))};
  auto [addrs, err] = Resolve("tcp", host, 0);
  if (err) return {{}, err};
  std::vector<HostAddr> out;
  for (const sockaddr_storage& ss : addrs) {
    std::optional<IP> ip = IPOf(ss);
    if (!ip) continue;
    uint32_t scope = 0;
    // sin6_scope_id exists only for IPv6, so IPv4 addresses keep scope 0.
    if (ss.ss_family == AF_INET6) scope = reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_scope_id;
    out.push_back({*ip, scope});
  }
  return {std::move(out), {}};
}

}  // namespace rza::core::netaddr
