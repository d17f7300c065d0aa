// The three sender loops; what they share (one sample as binary batches, the
// message limit) lives beside them in binary_sender and limiter.

#include "core/aggregator/loops.h"

#include <chrono>
#include <random>
#include <thread>

#include "core/aggregator/binary_sender.h"
#include "core/aggregator/encode.h"
#include "core/aggregator/limiter.h"
#include "core/aggregator/pacer.h"
#include "core/chan/select.h"
#include "core/steady/steady.h"

namespace rza::core::aggregator {

namespace {
constexpr size_t kTextRoom = 1016;
constexpr size_t kDatagramFill = 508;

// A ticker on the given clock: a tick every period from its start; a tick
// the reader has not taken yet is not doubled: a slow reader loses ticks.
class Ticker {
 public:
  Ticker(clock::Clock& clk, std::chrono::nanoseconds period)
      : ticks_(1), thread_([this, &clk, period](std::stop_token st) {
          auto next = clk.Mono() + period;
          while (clk.Sleep(next - clk.Mono(), st)) {
            ticks_.TryPut(0);
            next = clock::NextDeadline(next, period, clk.Mono());
          }
        }) {}
  chan::Chan<int>& C() { return ticks_; }

 private:
  chan::Chan<int> ticks_;
  std::jthread thread_;  // stopped and joined first on destruction
};

RandomBelow SeededRandom(clock::Clock& clk) {
  auto seed = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clk.Now().time_since_epoch()).count());
  return [gen = std::make_shared<std::mt19937_64>(seed)](int64_t bound) {
    return std::uniform_int_distribution<int64_t>(0, bound - 1)(*gen);
  };
}
}  // namespace

void SendTextLoop(SampleQueue& outbound, Client& c, log::Logger* l, clock::Clock& clk) {
  MessageLimiter limiter(clk);
  std::string buf;
  buf.reserve(kTextRoom);
  while (auto s = outbound.Take()) {
    if (s->Points.empty()) continue;
    buf.clear();
    for (const auto& o : s->GetObservations()) {
      EncodeObservation(buf, o);
      if (buf.size() >= kDatagramFill) {
        // Only the last write of a sample is checked.
        (void)c.Write(buf);
        buf.clear();
      } else {
        buf += '\n';
      }
    }
    if (buf.empty()) continue;
    auto [n, err] = c.Write(buf);
    if (err && l && limiter.Allow()) l->Printf("error sending message to aggregator: {}", err);
  }
}

RZA_STEADY void SendGobsStreamLoop(SampleQueue& outbound, Client& c, log::Logger* l,
                                   clock::Clock& clk) {
  BinarySampleSender sender(c, l, clk, kStreamBatchLimit);
  while (auto s = outbound.Take()) sender.Send(*s);
}

void SendGobsPacketLoop(SampleQueue& outbound, Client& c, log::Logger* l, clock::Clock& clk,
                        const RandomBelow& random) {
  BinarySampleSender sender(c, l, clk, kDatagramBatchLimit);
  PacketPacer pacer([&](const telemetry::Sample& s) { sender.Send(s); });

  const auto tick = std::chrono::nanoseconds(PacketPacer::kTick);
  RandomBelow rnd = random ? random : SeededRandom(clk);
  clk.Sleep(std::chrono::nanoseconds(rnd(tick.count())));
  Ticker ticker(clk, tick);

  bool closed = false;
  while (!closed) {
    chan::Select(chan::OnTake(ticker.C(), [&](std::optional<int>) { pacer.OnTick(clk.Now()); }),
                 chan::OnTake(outbound, [&](std::optional<telemetry::Sample> s) {
                   if (!s) {
                     pacer.Flush();
                     closed = true;
                     return;
                   }
                   pacer.OnSample(std::move(*s), clk.Now());
                 }));
  }
}

}  // namespace rza::core::aggregator
