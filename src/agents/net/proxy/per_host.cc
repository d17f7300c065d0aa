/*
 * Chooses between the default and the bypass dialer for each destination host. AddFromString sorts
 * a NO_PROXY-style list into four vectors, and DialerForHost consults them. Address literals are
 * checked against the networks and addresses, and names against the zones and then the exact
 * names. Both Dial and Tunnels pick their dialer through DialerForHost.
 */
#include "agents/net/proxy/per_host.h"

#include <algorithm>

#include "core/netaddr/ip.h"
#include "core/netaddr/netaddr.h"
#include "core/strings/trim.h"

namespace rza::agents::net::proxy {

using core::netaddr::IP;
using core::netaddr::IPNet;
using core::netaddr::ParseCIDR;
using core::netaddr::ParseIP;

PerHost::PerHost(std::shared_ptr<core::net::Dialer> def, std::shared_ptr<core::net::Dialer> bypass)
    : def_(std::move(def)), bypass_(std::move(bypass)) {}

void PerHost::AddFromString(std::string_view s) {
  while (true) {
    size_t comma = s.find(',');
    std::string_view item = core::strings::TrimSpace(s.substr(0, comma));
    if (!item.empty()) {
      // Any item containing "/" is treated only as a network; one that fails ParseCIDR is dropped
      // and never tried as a name.
      if (item.find('/') != std::string_view::npos) {
        if (std::optional<IPNet> net = ParseCIDR(item)) bypass_networks_.push_back(*net);
      } else if (std::optional<IP> ip = ParseIP(item)) {
        bypass_ips_.push_back(*ip);
      } else if (item.starts_with("*.")) {
        // "*.example.org." becomes ".example.org": the "*" is cut off, a final dot is dropped, and
        // a leading dot is ensured.
        std::string zone(item.substr(1));
        if (zone.ends_with('.')) zone.pop_back();
        // (not zone.insert(0, "."): GCC 12 at -O2 reports a false -Wrestrict there)
        if (!zone.starts_with('.')) zone = std::string(".").append(zone);
        bypass_zones_.push_back(std::move(zone));
      } else {
        if (item.ends_with('.')) item.remove_suffix(1);
        bypass_hosts_.emplace_back(item);
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
}

core::net::Dialer& PerHost::DialerForHost(std::string_view host) const {
  if (std::optional<IP> ip = ParseIP(host)) {
    bool bypass = std::any_of(bypass_networks_.begin(), bypass_networks_.end(),
                              [&](const IPNet& n) { return n.Contains(*ip); }) ||
                  std::find(bypass_ips_.begin(), bypass_ips_.end(), *ip) != bypass_ips_.end();
    return bypass ? *bypass_ : *def_;
  }
  for (const std::string& zone : bypass_zones_) {
    // The zone ".example.org" covers "a.example.org" by suffix, and covers "example.org" itself by
    // comparing it with the zone minus its dot.
    if (host.ends_with(zone) || host == std::string_view(zone).substr(1)) return *bypass_;
  }
  for (const std::string& name : bypass_hosts_) {
    if (host == name) return *bypass_;
  }
  return *def_;
}

core::errors::Result<core::os::Fd> PerHost::Dial(std::string_view network, std::string_view address,
                                                 const core::net::DialContext& ctx) {
  // The port is split off only to choose the dialer; the chosen dialer still receives the full
  // address.
  auto [hp, err] = core::netaddr::SplitHostPort(address);
  if (err) return {{}, err};
  return DialerForHost(hp.first).Dial(network, address, ctx);
}

}  // namespace rza::agents::net::proxy
