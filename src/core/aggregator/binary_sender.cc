#include "core/aggregator/binary_sender.h"

#include <algorithm>
#include <span>

#include "core/aggregator/encode.h"
#include "core/gofmt/gofmt.h"
#include "core/steady/steady.h"

namespace rza::core::aggregator {

// A longer name cannot be framed: its length byte would wrap and the
// receiver would read the rest of the batch out of step. Such a point is
// left out; the other points of the sample still go.
RZA_STEADY void BinarySampleSender::LeaveOutLongNames(std::vector<telemetry::Observation>& obs) {
  auto too_long = [](const telemetry::Observation& o) { return o.Name.size() > kMaxNameLength; };
  auto first = std::find_if(obs.begin(), obs.end(), too_long);
  if (first == obs.end()) return;
  if (Report()) {
    log_->Printf("point left out: name of {} bytes is longer than {}: {}", first->Name.size(),
                 kMaxNameLength, gofmt::Quote(first->Name));
  }
  obs.erase(std::remove_if(first, obs.end(), too_long), obs.end());
}

RZA_STEADY void BinarySampleSender::Send(const telemetry::Sample& s) {
  std::vector<telemetry::Observation> obs = s.GetObservations();
  LeaveOutLongNames(obs);
  std::span<const telemetry::Observation> rest(obs);
  while (!rest.empty()) {
    BinBatch b = EncodeObservationsBinbuf(rest, buf_, capacity_);
    if (b.count == 0) {
      if (Report()) log_->Println("encodeObservationsBinbuf returned 0");
      return;
    }
    rest = rest.subspan(b.count);
    auto [n, err] = client_.Write(b.bytes);
    if (err || n != static_cast<int64_t>(b.bytes.size())) {
      if (Report()) {
        log_->Printf("error sending gob ({} obs {} bytes) to aggregator: sent {} bytes- {}",
                     b.count, b.bytes.size(), n, err);
      }
      client_.Reset();
    }
  }
}

}  // namespace rza::core::aggregator
