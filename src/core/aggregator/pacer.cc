/*
 * Implements PacketPacer's rules. OnSample sends a sample at once or holds it, and OnTick releases
 * a share of the held samples that grows with the tick's offset into the 725 ms window. SendFront
 * counts what the paced path sends, and a flush resets that count.
 */
#include "core/aggregator/pacer.h"

#include <algorithm>

#include "core/ts/ts.h"

namespace rza::core::aggregator {

std::chrono::nanoseconds PacketPacer::Offset(clock::WallTime now) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  auto ofs = since % std::chrono::seconds(1);
  // The remainder keeps the sign of a time before the epoch, so a negative offset is moved into
  // [0, 1 s).
  return ofs < ofs.zero() ? ofs + std::chrono::seconds(1) : ofs;
}

void PacketPacer::OnSample(telemetry::Sample s, clock::WallTime now) {
  if (s.Timestamp < ts::FromTime(now)) {
    send_(s);
    return;
  }
  if (Offset(now) >= kWindow) {
    Release(true, {});
    if (obs_last_cycle_ != 0) {
      // Weights the old average 14/15: from 100, with 250 held last cycle, (1400 + 250) / 15 =
      // 110.
      obs_per_cycle_ = (obs_per_cycle_ * 14 + static_cast<double>(obs_last_cycle_)) / 15;
      obs_last_cycle_ = 0;
    }
    send_(s);
    return;
  }
  obs_last_cycle_ += static_cast<int64_t>(s.Points.size());
  held_.push_back(std::move(s));
}

void PacketPacer::OnTick(clock::WallTime now) {
  auto ofs = Offset(now);
  // A tick in the first 29 ms of the second releases nothing.
  if (ofs <= kTick) return;
  Release(ofs > kWindow, ofs - kTick);
}

void PacketPacer::SendFront() {
  telemetry::Sample s = std::move(held_.front());
  held_.pop_front();
  obs_sent_ += static_cast<int64_t>(s.Points.size());
  send_(s);
}

void PacketPacer::Release(bool flush, std::chrono::nanoseconds cur_ofs) {
  if (held_.empty()) return;
  if (flush) {
    while (!held_.empty()) SendFront();
    obs_sent_ = 0;
    return;
  }
  double share = static_cast<double>(cur_ofs.count()) /
                 static_cast<double>(std::chrono::nanoseconds(kWindow).count());
  // At tick offset 391.5 ms, cur_ofs is 362.5 ms and share is 0.5; with an average of 100 and 20
  // already sent, due is 30.
  auto due = static_cast<int64_t>(share * obs_per_cycle_ - static_cast<double>(obs_sent_));
  // With an average of 100 the cap is (300 + 25) / 50 = 6 observations per tick.
  int64_t cap = (static_cast<int64_t>(obs_per_cycle_ * 3) + 25) / 50;
  int64_t target = obs_sent_ + std::min(due, cap);
  // At least one sample leaves on every paced release.
  do {
    SendFront();
  } while (obs_sent_ < target && !held_.empty());
}

}  // namespace rza::core::aggregator
