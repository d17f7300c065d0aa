#include "agents/common/aggregator/launcher.h"

#include "agents/checkin/state.h"
#include "core/aggregator/client.h"
#include "log/log.h"

namespace rza::agents::common::aggregator {

namespace {
namespace agg = core::aggregator;
using namespace std::chrono_literals;

constexpr auto kProbeWindow = 4s;
constexpr auto kProbeRetry = 300ms;

// One probe: a client for the address, an empty write, a close. For a Unix
// socket that is a connect and disconnect; for UDP one empty datagram.
core::errors::Error Probe(const std::string& uri) {
  auto [c, err] = agg::NewClient("auto", uri);
  if (err) return err;
  auto [n, werr] = c->Write({});
  // The probe's verdict is the write; the client is thrown away either way.
  (void)c->Close();
  return werr;
}

// The first address that accepts a probe, or none.
std::optional<std::string> Choose(const std::vector<std::string>& uris, core::clock::Clock& clk) {
  const core::clock::MonoTime start = clk.Mono();
  for (const std::string& uri : uris) {
    for (;;) {
      core::errors::Error err = Probe(uri);
      if (!err) return uri;
      if (!err.Is(agg::kUnsupportedOS) && clk.Mono() - start < kProbeWindow) {
        clk.Sleep(kProbeRetry);
        continue;
      }
      log::Printf("Ignoring aggregator URI {}: {}", uri, err);
      break;
    }
  }
  return std::nullopt;
}
}  // namespace

void SendToAggregator(const std::vector<std::string>& aggregatorURI, bool useBinProto,
                      agg::SampleQueue& samples, agg::ExitQueue* sendToAggrExited,
                      const Options& opt) {
  checkin::ExitOnLeave exit_on_leave(checkin::Start(kTaskName));
  core::clock::Clock& clk = opt.clock ? *opt.clock : core::clock::Real();

  std::optional<std::string> uri = Choose(aggregatorURI, clk);
  // The format form writes the same line as the line form (the writer ends
  // every line with a break).
  if (!uri) log::Fatalf("No valid aggregator URIs");

  log::Printf("Using aggregator URI {}", *uri);
  std::shared_ptr<core::log::Logger> l = opt.line_logger ? opt.line_logger() : nullptr;
  agg::SenderOptions so{&clk, opt.random};
  if (useBinProto) {
    agg::SendGobsToAggregator(samples, sendToAggrExited, *uri, l, so);
  } else {
    agg::SendToAggregator(samples, sendToAggrExited, *uri, l, so);
  }
}

}  // namespace rza::agents::common::aggregator
