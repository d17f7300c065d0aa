#pragma once
// A dialer that sends each destination either through its default dialer
// or through its bypass dialer, by a list of networks, addresses, domain
// zones and host names read from a NO_PROXY-style text.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/dialer.h"
#include "core/netaddr/ip.h"

namespace rza::agents::net::proxy {

class PerHost final : public core::net::Dialer {
 public:
  PerHost(std::shared_ptr<core::net::Dialer> def, std::shared_ptr<core::net::Dialer> bypass);

  // Adds the comma-separated items of `s`, each trimmed of white space,
  // empty ones skipped: "10.0.0.0/8" a network (dropped when it does not
  // parse), "192.0.2.7" an address, "*.example.org" the zone .example.org,
  // anything else a host name; a final "." of a zone or name is dropped.
  void AddFromString(std::string_view s);

  // Dials `address` through the dialer its host selects. An address
  // literal is matched against the networks and addresses only; a name
  // against the zones (a.example.org and example.org are in the zone
  // .example.org) and then the names, byte for byte: case counts, and
  // names are never resolved to decide.
  core::errors::Result<core::os::Fd> Dial(std::string_view network, std::string_view address,
                                          const core::net::DialContext& ctx) override;

  // Whether the dialer chosen for `host` tunnels: the bypass list decides
  // per host, as when dialling.
  bool Tunnels(std::string_view host) const override { return DialerForHost(host).Tunnels(host); }

  // The dialer chosen for a host (without port).
  core::net::Dialer& DialerForHost(std::string_view host) const;

 private:
  std::shared_ptr<core::net::Dialer> def_;
  std::shared_ptr<core::net::Dialer> bypass_;
  std::vector<core::netaddr::IPNet> bypass_networks_;
  std::vector<core::netaddr::IP> bypass_ips_;
  std::vector<std::string> bypass_zones_;  // each with a leading "."
  std::vector<std::string> bypass_hosts_;
};

}  // namespace rza::agents::net::proxy
