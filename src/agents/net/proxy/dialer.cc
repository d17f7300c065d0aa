/*
 * Holds the process-wide direct dialer behind a mutex. Direct returns a shared pointer, so a
 * dialer taken earlier stays alive after SetDirect replaces it.
 */
#include "agents/net/proxy/dialer.h"

#include <mutex>

#include "agents/net/proxy/tcp_dialer.h"

namespace rza::agents::net::proxy {

namespace {
std::mutex g_mu;
std::shared_ptr<core::net::Dialer> g_direct = std::make_shared<TcpDialer>();
}  // namespace

std::shared_ptr<core::net::Dialer> Direct() {
  std::lock_guard<std::mutex> l(g_mu);
  return g_direct;
}

void SetDirect(std::shared_ptr<core::net::Dialer> d) {
  std::lock_guard<std::mutex> l(g_mu);
  g_direct = std::move(d);
}

}  // namespace rza::agents::net::proxy
