// What a SOCKS5 tunnel through the HTTP transport leaves behind on the
// host: nothing in the kernel's listen overflow and drop counters, which
// operators watch to see a database's own listener overflow. Runs in a
// network namespace of its own, so that no other program's connections
// move the counters while it reads them.

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "agents/net/proxy/socks5.h"
#include "agents/net/proxy/tcp_dialer.h"
#include "core/http/transport.h"
#include "support/peer_process.h"
#include "support/proxy_peers.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace rza::agents::net::proxy {
namespace {

// The TcpExt counters of the calling thread's network namespace.
std::map<std::string, long long> TcpExtCounters() {
  std::ifstream in("/proc/thread-self/net/netstat");
  std::string names, values;
  std::map<std::string, long long> out;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    n >> name;
    v >> value;
    while (n >> name && v >> value) out[name] = std::stoll(value);
  }
  return out;
}

// Counts the dials it passes on, so the test knows each request was tunnelled.
class CountingDialer final : public core::net::Dialer {
 public:
  explicit CountingDialer(std::shared_ptr<core::net::Dialer> inner) : inner_(std::move(inner)) {}
  core::errors::Result<core::os::Fd> Dial(std::string_view network, std::string_view address,
                                          const core::net::DialContext& ctx) override {
    ++dials;
    return inner_->Dial(network, address, ctx);
  }
  std::atomic<int> dials{0};

 private:
  std::shared_ptr<core::net::Dialer> inner_;
};

TEST(SocksTunnel, LeavesTheListenCountersAlone) {
  RZA_RUN_IN_SANDBOX();
  rza::testing::TempDir dir;
  rza::testing::ProxyPeers peers(dir);
  const std::string socks = peers.StartMicrosocks(rza::testing::FreeLoopbackPort());
  RZA_REQUIRE_PEER(socks, "microsocks");

  httplib::Server server;
  server.Get("/c", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("through the tunnel", "text/plain");
  });
  const int port = server.bind_to_any_port(rza::testing::kSandboxServerAddr);
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto dialer = std::make_shared<CountingDialer>(
      std::make_shared<Socks5>("tcp", socks, std::nullopt, std::make_shared<TcpDialer>()));
  core::http::Settings settings;
  settings.dialer = dialer;
  core::http::SetSettings(settings);
  auto transport = core::http::NewCurlTransport();

  const auto before = TcpExtCounters();
  ASSERT_TRUE(before.count("ListenOverflows") && before.count("ListenDrops"));
  constexpr int kConnections = 3;
  for (int i = 0; i < kConnections; ++i) {
    core::http::Request r;
    r.url = fmt::format("http://{}:{}/c", rza::testing::kSandboxServerAddr, port);
    // A new connection, and so a new tunnel, each time.
    r.headers = {{"Connection", "close"}};
    auto [resp, err] = transport->Do(r, {});
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(resp.body, "through the tunnel");
  }
  const auto after = TcpExtCounters();
  server.stop();
  serving.join();

  EXPECT_EQ(dialer->dials, kConnections);
  EXPECT_EQ(after.at("ListenOverflows"), before.at("ListenOverflows"));
  EXPECT_EQ(after.at("ListenDrops"), before.at("ListenDrops"));
}

}  // namespace
}  // namespace rza::agents::net::proxy
