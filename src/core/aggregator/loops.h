#pragma once
// The three sender loops, each draining the sample queue into a client
// until the queue is closed.

#include "core/aggregator/client.h"
#include "core/aggregator/sender.h"

namespace rza::core::aggregator {

// Plain-text lines, packed into datagrams of about 508 bytes.
void SendTextLoop(SampleQueue& outbound, Client& c, log::Logger* l, clock::Clock& clk);

// Binary batches of up to 7735 bytes, each sample sent as it arrives.
void SendGobsStreamLoop(SampleQueue& outbound, Client& c, log::Logger* l, clock::Clock& clk);

// Binary batches of up to 508 bytes, paced within the second.
void SendGobsPacketLoop(SampleQueue& outbound, Client& c, log::Logger* l, clock::Clock& clk,
                        const RandomBelow& random);

}  // namespace rza::core::aggregator
