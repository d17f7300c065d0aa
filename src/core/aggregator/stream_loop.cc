/*
 * Sends each sample taken from the queue as binary batches of at most kStreamBatchLimit bytes,
 * until the queue is closed.
 */
#include "core/aggregator/binary_sender.h"
#include "core/aggregator/encode.h"
#include "core/aggregator/loops.h"

namespace rza::core::aggregator {

void SendGobsStreamLoop(SampleQueue& outbound, Client& c, log::Logger* l, clock::Clock& clk) {
  BinarySampleSender sender(c, l, clk, kStreamBatchLimit);
  while (auto s = outbound.Take()) sender.Send(*s);
}

}  // namespace rza::core::aggregator
