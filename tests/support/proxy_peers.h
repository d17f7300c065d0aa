#pragma once
// Real proxies for tests in a sandbox (support/sandbox.h): microsocks as a
// SOCKS5 proxy and tinyproxy as an HTTP proxy, both listening on the
// sandbox's 127.0.0.1 and each connecting out from an address of its own,
// so a server on kSandboxServerAddr sees which way a request came:
// kSandboxServerAddr itself when direct, kSocksOutAddr through microsocks,
// kHttpProxyOutAddr through tinyproxy. Both write a log a test can read
// for the connections they made. A Start* call gives "127.0.0.1:<port>",
// or "" when the program is not installed or did not start.

#include <sys/stat.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace rza::testing {

inline constexpr char kSandboxServerAddr[] = "192.0.2.10";
inline constexpr char kSocksOutAddr[] = "192.0.2.11";
inline constexpr char kHttpProxyOutAddr[] = "192.0.2.12";

class ProxyPeers {
 public:
  // Configuration and logs go to `dir`, which must outlive this.
  explicit ProxyPeers(const TempDir& dir) : dir_(dir) {}

  // microsocks on `port`; `extra` are further switches (-u user -P password).
  // It logs each connection it makes as "client[<n>] <ip>: connected to <host>:<port>".
  std::string StartMicrosocks(int port, const std::vector<std::string>& extra = {}) {
    if (!Executable("/usr/bin/microsocks")) return "";
    std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1",  "-p",
                                  std::to_string(port),  "-b", kSocksOutAddr};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!socks.Start(argv, port, MicrosocksLog())) return "";
    return "127.0.0.1:" + std::to_string(port);
  }
  std::string MicrosocksLog() const { return dir_.Path("microsocks.log"); }

  // tinyproxy on a free port; `extra_conf` is appended to its configuration
  // (for example "BasicAuth user password\n"). It logs every request line.
  std::string StartTinyproxy(const std::string& extra_conf = "") {
    if (!Executable("/usr/bin/tinyproxy")) return "";
    int port = FreeLoopbackPort();
    ::chmod(dir_.Path().c_str(), 0777);  // it writes its log as nobody
    std::string conf = dir_.Path("tinyproxy.conf");
    WriteFile(conf, fmt::format(R"(User nobody
Group nogroup
Port {}
Listen 127.0.0.1
Bind {}
Timeout 30
LogFile "{}"
LogLevel Info
MaxClients 10
Allow 127.0.0.1
{})",
                                port, kHttpProxyOutAddr, TinyproxyLog(), extra_conf));
    if (!http_proxy.Start({"/usr/bin/tinyproxy", "-d", "-c", conf}, port,
                          dir_.Path("tinyproxy.out"))) {
      return "";
    }
    return "127.0.0.1:" + std::to_string(port);
  }
  std::string TinyproxyLog() const { return dir_.Path("tinyproxy.log"); }

  PeerProcess socks, http_proxy;

 private:
  const TempDir& dir_;
};

}  // namespace rza::testing

#define RZA_REQUIRE_PEER(addr, name) \
  if ((addr).empty()) GTEST_SKIP() << name << " is not installed or did not start"
