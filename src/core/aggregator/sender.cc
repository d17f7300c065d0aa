// The sender entry points: client creation, the exit token, and the choice
// of loop by protocol and transport.

#include "core/aggregator/sender.h"

#include "core/aggregator/client.h"
#include "core/aggregator/loops.h"
#include "core/fault/fault.h"

namespace rza::core::aggregator {

namespace {
constexpr std::string_view kAutoNetwork = "auto";

// Runs on every return of a sender, a fault included: the client is closed
// before the exit token goes back, so whoever takes the token finds the
// transport released.
class ExitGuard {
 public:
  explicit ExitGuard(ExitQueue* quit) : quit_(quit) {}
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
  ~ExitGuard() {
    if (client) (void)client->Close();  // the sender is ending: no one is left to tell
    if (quit_) quit_->Put(1);
  }
  ClientPtr client;

 private:
  ExitQueue* quit_;
};

// Creates the sender's client; a failure ends the process through the
// logger, or is a fault without one.
void Connect(ExitGuard& g, std::string_view uri, log::Logger* l) {
  auto [c, err] = NewClient(kAutoNetwork, uri);
  if (err) {
    if (l) l->Fatalln("unable to create client for", uri, ":", err);
    fault::Raise("unable to create client");
  }
  g.client = std::move(c);
}

clock::Clock& ClockOf(const SenderOptions& opt) { return opt.clock ? *opt.clock : clock::Real(); }
}  // namespace

void SendToAggregator(SampleQueue& outbound, ExitQueue* quit, std::string_view uri,
                      const std::shared_ptr<log::Logger>& l, const SenderOptions& opt) {
  ExitGuard g(quit);
  Connect(g, uri, l.get());
  if (!g.client->IsPacketOriented()) fault::Raise("plain over unix socket not yet supported");
  SendTextLoop(outbound, *g.client, l.get(), ClockOf(opt));
}

void SendGobsToAggregator(SampleQueue& outbound, ExitQueue* quit, std::string_view uri,
                          const std::shared_ptr<log::Logger>& l, const SenderOptions& opt) {
  ExitGuard g(quit);
  Connect(g, uri, l.get());
  if (g.client->IsPacketOriented()) {
    SendGobsPacketLoop(outbound, *g.client, l.get(), ClockOf(opt), opt.random);
  } else {
    SendGobsStreamLoop(outbound, *g.client, l.get(), ClockOf(opt));
  }
}

}  // namespace rza::core::aggregator
