#include "core/aggregator/hostport.h"

#include <netinet/in.h>

#include "core/netaddr/netaddr.h"
#include "core/netaddr/resolve.h"

namespace rza::core::aggregator {

namespace {
errors::Error AddrError(std::string_view addr, std::string_view why) {
  return errors::New("address " + std::string(addr) + ": " + std::string(why));
}
}  // namespace

errors::Result<sockaddr_storage> ResolveUDPAddr(std::string_view network, std::string_view addr) {
  using R = errors::Result<sockaddr_storage>;
  auto [hp, err] = netaddr::SplitHostPort(addr);
  if (err) return R{{}, err};
  // A port error names the whole address here, not the port alone.
  auto [port, perr] = netaddr::LookupPort(network, hp.second);
  if (perr.Is(netaddr::kInvalidPort)) return R{{}, AddrError(addr, "invalid port")};
  if (perr) return R{{}, AddrError(addr, "unknown port")};
  std::string host = hp.first;
  if (host.empty()) host = network == "udp6" ? "::1" : "127.0.0.1";

  auto [addrs, rerr] = netaddr::Resolve(network, host, port);
  if (rerr.Is(netaddr::kNoAddressOfFamily)) {
    return R{{}, AddrError(addr, "no suitable address found")};
  }
  if (rerr) return R{{}, rerr};
  // Of several addresses the first IPv4 one wins, as Go's resolver chooses.
  const sockaddr_storage* pick = &addrs.front();
  for (const sockaddr_storage& a : addrs) {
    if (a.ss_family == AF_INET) {
      pick = &a;
      break;
    }
  }
  return R{*pick, {}};
}

}  // namespace rza::core::aggregator
