#pragma once
// openssl s_server with the throwaway authority's server certificate
// (tests/agents/common/testdata: ca.pem signs server.pem for 127.0.0.1 and
// the sandbox's server address), answering every GET with a page that names
// it ("s_server"). Needs RZA_SOURCE_DIR; check Executable("/usr/bin/openssl")
// first to skip where it is missing.

#include <string>

#include "support/peer_process.h"

namespace rza::testing {

// A file of the throwaway authority's set: ca.pem, server.pem, server.key.
inline std::string ThrowawayTlsFile(const std::string& name) {
  return std::string(RZA_SOURCE_DIR) + "/tests/agents/common/testdata/" + name;
}

// Starts the server on host:port, its output going to `log`.
inline bool StartTlsPeer(PeerProcess& peer, const std::string& host, int port,
                         const std::string& log) {
  return peer.Start(
      {"/usr/bin/openssl", "s_server", "-accept", host + ":" + std::to_string(port), "-cert",
       ThrowawayTlsFile("server.pem"), "-key", ThrowawayTlsFile("server.key"), "-www", "-quiet"},
      port, log, host);
}

}  // namespace rza::testing
