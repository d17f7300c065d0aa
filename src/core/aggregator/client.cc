/*
 * Chooses a transport for an address and provides an in-memory test sink. Every DummyClient write
 * appends to one process-wide buffer guarded by a mutex, and DummyClientPayload returns a copy of
 * it under the same lock. Creating a client for the dummy address clears the buffer, so the
 * payload covers only writes since the latest creation.
 */
#include "core/aggregator/client.h"

#include <mutex>

#include "core/fault/fault.h"

namespace rza::core::aggregator {

namespace {
std::mutex g_dummy_mu;
std::string& DummyBuffer() {
  // Heap-allocated and never freed, so the buffer stays usable during static destruction.
  static auto* b = new std::string();
  return *b;
}

// Stateless: everything goes to the process-wide buffer.
class DummyClient final : public Client {
 public:
  errors::Error Close() override { return {}; }
  bool IsPacketOriented() override { return true; }
  void Reset() override {}
  errors::Result<int64_t> Write(std::string_view m) override {
    std::lock_guard<std::mutex> g(g_dummy_mu);
    std::string& b = DummyBuffer();
    b.append(m);
    // An empty write appends nothing. The returned count is m's size and does not include the
    // added line break.
    if (!m.empty() && m.back() != '\n') b += '\n';
    return {static_cast<int64_t>(m.size()), {}};
  }
};
}  // namespace

const errors::Error& ErrUnsupportedOS() {
  static const errors::Error e("socket type not supported by OS", kUnsupportedOS);
  return e;
}

std::string DummyClientPayload() {
  std::lock_guard<std::mutex> g(g_dummy_mu);
  return DummyBuffer();
}

errors::Result<ClientPtr> NewClient(std::string_view network, std::string_view addr) {
  if (addr == kDummyAddress) {
    std::lock_guard<std::mutex> g(g_dummy_mu);
    DummyBuffer().clear();
    return {std::make_unique<DummyClient>(), {}};
  }
  // "/tmp/s" selects unix and "host:8125" selects udp.
  if (network == "auto") network = addr.starts_with('/') ? "unix" : "udp";
  if (network == "udp" || network == "udp4" || network == "udp6") return UDPClient(network, addr);
  if (network == "unix") return UnixClient(addr);
  fault::Raise("unsupported network type: " + std::string(network));
}

}  // namespace rza::core::aggregator
