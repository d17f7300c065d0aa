/*
 * Runs the paced datagram sender. Samples from the queue and ticks from a private 29 ms ticker
 * thread both feed one PacketPacer, and its releases go through a BinarySampleSender in
 * datagram-sized batches. The ticker starts after a random delay shorter than one tick. Closing
 * the queue flushes everything held and ends the loop, and the ticker is destroyed on return.
 */
#include <chrono>
#include <random>
#include <thread>

#include "core/aggregator/binary_sender.h"
#include "core/aggregator/encode.h"
#include "core/aggregator/loops.h"
#include "core/aggregator/pacer.h"
#include "core/chan/select.h"

namespace rza::core::aggregator {

namespace {
// A ticker on the given clock: a tick every period from its start; a tick
// the reader has not taken yet is not doubled: a slow reader loses ticks.
class Ticker {
 public:
  Ticker(clock::Clock& clk, std::chrono::nanoseconds period)
      : ticks_(1), thread_([this, &clk, period](std::stop_token st) {
          auto next = clk.Mono() + period;
          while (clk.Sleep(next - clk.Mono(), st)) {
            ticks_.TryPut(0);
            next += period;
            auto now = clk.Mono();
            // A late wake skips missed deadlines: with next 10 ms behind now and a 29 ms period,
            // 10/29 rounds to 0, so next lands 19 ms after now.
            if (next < now) next += (now - next) / period * period + period;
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
  // Copies of the returned function share one generator through the shared pointer.
  return [gen = std::make_shared<std::mt19937_64>(seed)](int64_t bound) {
    return std::uniform_int_distribution<int64_t>(0, bound - 1)(*gen);
  };
}
}  // namespace

void SendGobsPacketLoop(SampleQueue& outbound, Client& c, log::Logger* l, clock::Clock& clk,
                        const RandomBelow& random) {
  BinarySampleSender sender(c, l, clk, kDatagramBatchLimit);
  PacketPacer pacer([&](const telemetry::Sample& s) { sender.Send(s); });

  const auto tick = std::chrono::nanoseconds(PacketPacer::kTick);
  RandomBelow rnd = random ? random : SeededRandom(clk);
  // The delay is drawn from [0, 29 ms) in nanoseconds.
  clk.Sleep(std::chrono::nanoseconds(rnd(tick.count())));
  Ticker ticker(clk, tick);

  bool closed = false;
  while (!closed) {
    // Each pass handles one tick or one queue item, and the pacer gets the wall time at which that
    // item is handled.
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
