#include "core/netaddr/netaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

namespace rza::core::netaddr {

namespace {
errors::Error AddrError(std::string_view addr, std::string_view why) {
  return errors::New("address " + std::string(addr) + ": " + std::string(why));
}
}  // namespace

errors::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  using R = errors::Result<std::pair<std::string, std::string>>;
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return R{{}, AddrError(hp, "missing port in address")};
  std::string_view host;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return R{{}, AddrError(hp, "missing ']' in address")};
    if (end + 1 == hp.size()) return R{{}, AddrError(hp, "missing port in address")};
    if (end + 1 != i) {
      if (hp[end + 1] == ':') return R{{}, AddrError(hp, "too many colons in address")};
      return R{{}, AddrError(hp, "missing port in address")};
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos)
      return R{{}, AddrError(hp, "too many colons in address")};
  }
  if (hp.find('[', j) != std::string_view::npos)
    return R{{}, AddrError(hp, "unexpected '[' in address")};
  if (hp.find(']', k) != std::string_view::npos)
    return R{{}, AddrError(hp, "unexpected ']' in address")};
  return R{{std::string(host), std::string(hp.substr(i + 1))}, {}};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string h(host);
  if (::strcasecmp(h.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

}  // namespace rza::core::netaddr
