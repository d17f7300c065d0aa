/*
 * Encodes each nonempty sample as newline-separated text and writes it in datagrams, starting a
 * new one once the buffer reaches 508 bytes. Only the final write of a sample is checked, and its
 * failures are logged at most once a minute.
 */
#include "core/aggregator/encode.h"
#include "core/aggregator/limiter.h"
#include "core/aggregator/loops.h"

namespace rza::core::aggregator {

namespace {
constexpr size_t kTextRoom = 1016;
constexpr size_t kDatagramFill = 508;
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
      // The line that takes the buffer to 508 bytes or more is sent without its newline.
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

}  // namespace rza::core::aggregator
