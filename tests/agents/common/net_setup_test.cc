// The network set-up end to end: requests made through the process-wide
// transport it installs, to servers on the documentation addresses of a
// sandbox (loopback destinations never use a proxy, so proxied traffic
// needs others), through real proxies: tinyproxy for HTTP, microsocks for
// SOCKS5. Each proxy sends from an address of its own, so the server sees
// which way a request came: 192.0.2.10 direct, .11 via SOCKS, .12 via HTTP.

#include "agents/common/net_setup.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/mount.h>

#include <fmt/format.h>

#include <filesystem>
#include <thread>

#include "agents/net/proxy/servers.h"
#include "core/http/transport.h"
#include "log/log_fixture.h"
#include "support/peer_process.h"
#include "support/proxy_peers.h"
#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tls_peer.h"

namespace rza::agents::common {
namespace {

using namespace std::chrono_literals;
using rza::testing::PeerProcess;

constexpr const char* kServerAddr = rza::testing::kSandboxServerAddr;
constexpr const char* kSocksOut = rza::testing::kSocksOutAddr;
constexpr const char* kHttpProxyOut = rza::testing::kHttpProxyOutAddr;

// Answers GET / with the address the request came from.
class WhoServer {
 public:
  explicit WhoServer(const std::string& host) : host_(host) {
    server_.Get("/", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.remote_addr, "text/plain");
    });
    // One request per connection: the transport keeps idle connections, and
    // the server would wait out its keep-alive time-out when stopped.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port(host);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~WhoServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://" + host_ + ":" + std::to_string(port_) + "/"; }

 private:
  std::string host_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// GET through the process-wide transport: the body, or "error: <text>".
std::string Get(const std::string& url, std::optional<std::chrono::milliseconds> timeout = {}) {
  core::http::Request req;
  req.url = url;
  req.timeout = timeout;
  auto [resp, err] = core::http::Default()->Do(req, {});
  if (err) return "error: " + err.text();
  return resp.body;
}

class NetSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                          "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
      env_.Set(v, std::nullopt);
    }
  }

  rza::testing::ScopedEnv env_;
  rza::testing::TempDir dir_{"rza-net"};
  rza::testing::ProxyPeers proxies_{dir_};
};

TEST_F(NetSetupTest, NoProxyWhateverTheEnvironmentSays) {
  RZA_RUN_IN_SANDBOX();
  std::string tp = proxies_.StartTinyproxy();
  RZA_REQUIRE_PEER(tp, "tinyproxy");
  env_.Set("HTTP_PROXY", "http://" + tp);
  env_.Set("HTTPS_PROXY", "http://" + tp);
  WhoServer who(kServerAddr);
  ASSERT_FALSE(NetSetup("", false));
  EXPECT_EQ(Get(who.Url()), kServerAddr);
}

TEST_F(NetSetupTest, FixedHttpProxyButNeverForLoopback) {
  RZA_RUN_IN_SANDBOX();
  std::string tp = proxies_.StartTinyproxy();
  RZA_REQUIRE_PEER(tp, "tinyproxy");
  WhoServer who(kServerAddr), local("127.0.0.1");
  ASSERT_FALSE(NetSetup("http://" + tp, false));
  EXPECT_EQ(Get(who.Url()), kHttpProxyOut);
  EXPECT_EQ(Get(local.Url()), "127.0.0.1");
  // A proxy that is down stops proxied requests, and loopback ones not at all.
  proxies_.http_proxy.Stop();
  EXPECT_TRUE(Get(who.Url()).starts_with("error: ")) << Get(who.Url());
  EXPECT_EQ(Get(local.Url()), "127.0.0.1");
}

TEST_F(NetSetupTest, AutoUsesTheHttpVariablesWithoutSocks) {
  RZA_RUN_IN_SANDBOX();
  std::string tp = proxies_.StartTinyproxy();
  RZA_REQUIRE_PEER(tp, "tinyproxy");
  WhoServer who(kServerAddr);
  env_.Set("HTTP_PROXY", tp);  // no scheme: http
  ASSERT_FALSE(NetSetup("auto", false));
  EXPECT_EQ(Get(who.Url()), kHttpProxyOut);

  env_.Set("NO_PROXY", "192.0.2.0/24");
  ASSERT_FALSE(NetSetup("auto", false));
  EXPECT_EQ(Get(who.Url()), kServerAddr);
}

TEST_F(NetSetupTest, AutoPrefersSocksOverHttpVariables) {
  RZA_RUN_IN_SANDBOX();
  std::string tp = proxies_.StartTinyproxy();
  std::string socks = proxies_.StartMicrosocks(rza::testing::FreeLoopbackPort());
  RZA_REQUIRE_PEER(tp, "tinyproxy");
  RZA_REQUIRE_PEER(socks, "microsocks");
  WhoServer who(kServerAddr), local("127.0.0.1");
  env_.Set("HTTP_PROXY", "http://" + tp);
  env_.Set("SOCKS_SERVER", socks);
  ASSERT_FALSE(NetSetup("auto", false));
  EXPECT_EQ(Get(who.Url()), kSocksOut);
  EXPECT_EQ(Get(local.Url()), "127.0.0.1");

  // The bypass list of the SOCKS variables.
  env_.Set("NO_PROXY", "192.0.2.10");
  ASSERT_FALSE(NetSetup("auto", false));
  EXPECT_EQ(Get(who.Url()), kServerAddr);
}

TEST_F(NetSetupTest, FixedSocksProxyWithCredentials) {
  RZA_RUN_IN_SANDBOX();
  std::string socks =
      proxies_.StartMicrosocks(rza::testing::FreeLoopbackPort(), {"-u", "agent", "-P", "s3cret"});
  RZA_REQUIRE_PEER(socks, "microsocks");
  WhoServer who(kServerAddr), local("127.0.0.1");
  ASSERT_FALSE(NetSetup("socks5://agent:s3cret@" + socks, false));
  EXPECT_EQ(Get(who.Url()), kSocksOut);
  // Loopback is dialled directly, not through the proxy.
  EXPECT_EQ(Get(local.Url()), "127.0.0.1");

  ASSERT_FALSE(NetSetup("socks5://agent:wrong@" + socks, false));
  EXPECT_EQ(Get(who.Url()),
            "error: proxy: SOCKS5 proxy at " + socks + " rejected username/password");
}

TEST_F(NetSetupTest, SocksWithoutPortMeans1080) {
  RZA_RUN_IN_SANDBOX();
  // The sandbox's own loopback: port 1080 is free there.
  std::string socks = proxies_.StartMicrosocks(1080);
  RZA_REQUIRE_PEER(socks, "microsocks");
  WhoServer who(kServerAddr);
  ASSERT_FALSE(NetSetup("socks://127.0.0.1", false));
  EXPECT_EQ(Get(who.Url()), kSocksOut);
}

// A directory standing in for the system's certificate store, mounted over
// /etc/ssl/certs in the sandbox: the bundle file and the hashed directory
// both hold only the throwaway authority.
void MountThrowawaySystemStore(const rza::testing::TempDir& dir) {
  std::string store = dir.Path("certs");
  std::filesystem::create_directory(store);
  std::string ca = rza::testing::ReadFile(rza::testing::ThrowawayTlsFile("ca.pem"));
  rza::testing::WriteFile(store + "/ca-certificates.crt", ca);
  BIO* bio = BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  ASSERT_NE(cert, nullptr);
  rza::testing::WriteFile(store + fmt::format("/{:08x}.0", X509_subject_name_hash(cert)), ca);
  X509_free(cert);
  BIO_free(bio);
  ASSERT_EQ(::mount(store.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
}

TEST_F(NetSetupTest, EmbeddedRootsReplaceTheSystemStore) {
  RZA_RUN_IN_SANDBOX();
  if (!rza::testing::Executable("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed";
  MountThrowawaySystemStore(dir_);
  int port = rza::testing::FreeLoopbackPort();
  PeerProcess tls;
  ASSERT_TRUE(rza::testing::StartTlsPeer(tls, kServerAddr, port, dir_.Path("s_server.log")))
      << rza::testing::ReadFile(dir_.Path("s_server.log"));
  const std::string url = fmt::format("https://{}:{}/", kServerAddr, port);
  // The system store trusts the throwaway authority...
  ASSERT_FALSE(NetSetup("", false));
  std::string body = Get(url);
  EXPECT_NE(body.find("s_server"), std::string::npos) << body;
  // ...the embedded bundle does not, and the system's bundle file and
  // directory are not consulted once it is loaded.
  ASSERT_FALSE(NetSetup("", true));
  body = Get(url);
  EXPECT_TRUE(body.starts_with("error: ")) << body;
  EXPECT_NE(body.find("certificate"), std::string::npos) << body;
}

TEST_F(NetSetupTest, BadProxyInstallsNothing) {
  auto before = core::http::SettingsGeneration();
  auto transport = core::http::Default();
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://proxy:21", "unknown scheme ftp"},
      {"10.0.0.1:3128", "unknown scheme "},
      {"socks5://user:s3cret@proxy:70000", "proxy: invalid port in proxy:70000"},
      {"http://user:s3cret@proxy:x",
       "parse \"http://user:....@proxy:x\": invalid port \":x\" after host"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(NetSetup(text, false).text(), want);
  EXPECT_EQ(core::http::SettingsGeneration(), before);
  EXPECT_EQ(core::http::Default(), transport);
}

// Start-up ends with status 4 and one FATAL line on a bad proxy setting.
TEST(NetSetupExit, BadProxyEndsWithStatus4) {
  struct Case {
    std::string setting;
    int status;
    std::string line;  // after the date and time
  };
  const Case cases[] = {
      {"socks5://agent:s3cret@proxy:0", 4, "bad proxy: proxy: invalid port in proxy:0"},
      {"http://agent:s3cret@proxy:x", 4,
       "bad proxy: parse \"http://agent:....@proxy:x\": invalid port \":x\" after host"},
      {"ftp://proxy", 4, "bad proxy: unknown scheme ftp"},
      {"socks5://agent:s3cret@proxy", 0, ""},
  };
  for (const Case& c : cases) {
    rza::testing::Child child({NET_SETUP_HELPER, c.setting});
    auto r = child.Wait();
    SCOPED_TRACE(c.setting);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, c.status);
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.ends_with(fmt::format("[FATAL] pid[{}] {}\n", child.pid(), c.line)))
          << r.err;
    }
  }
}

class NetSetupLogTest : public log::testing::LogFileFixture {};

TEST_F(NetSetupLogTest, TimedOutRequestIsLoggedAsCancelled) {
  rza::testing::Listener silent;  // accepts (backlog) and never answers
  ASSERT_FALSE(NetSetup("", false));
  std::string body = Get("http://127.0.0.1:" + std::to_string(silent.port()) + "/v2/x?y=1", 200ms);
  EXPECT_TRUE(body.starts_with("error: ")) << body;
  auto m = Messages();
  ASSERT_EQ(m.size(), 2u) << Contents();
  EXPECT_TRUE(m[0].ends_with("] Cancelling request with uri \"/v2/x?y=1\"")) << m[0];
  EXPECT_NE(m[1].find("] Request with uri \"/v2/x?y=1\" successfully cancelled after "),
            std::string::npos)
      << m[1];
}

}  // namespace
}  // namespace rza::agents::common
