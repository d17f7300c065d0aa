#include <cstdlib>

#include "agents/net/proxy/per_host.h"
#include "agents/net/proxy/proxy.h"

namespace rza::agents::net::proxy {

namespace {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The SOCKS5 dialer one variable asks for, or none.
std::shared_ptr<core::net::Dialer> FromVariable(const char* name) {
  std::string value = Getenv(name);
  if (value.empty()) return nullptr;
  // A bare host, or host and port, means a SOCKS5 proxy.
  if (value.find("://") == std::string::npos) value = "socks://" + value;
  auto [u, perr] = core::url::Parse(value);
  if (perr) return nullptr;
  auto [dialer, err] = FromURL(&u, Direct());
  if (err) return nullptr;
  return dialer;
}

}  // namespace

std::shared_ptr<core::net::Dialer> FromEnvironment() {
  for (const char* name : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy"}) {
    std::shared_ptr<core::net::Dialer> socks = FromVariable(name);
    if (!socks) continue;
    std::string no_proxy = Getenv("NO_PROXY");
    if (no_proxy.empty()) no_proxy = Getenv("no_proxy");
    if (no_proxy.empty()) return socks;
    auto per_host = std::make_shared<PerHost>(socks, Direct());
    per_host->AddFromString(no_proxy);
    return per_host;
  }
  return Direct();
}

}  // namespace rza::agents::net::proxy
