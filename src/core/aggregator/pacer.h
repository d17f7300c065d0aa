#pragma once
// The datagram sender's pacing: samples of the current second are held and
// released on a 29 ms tick over the first 725 ms of the second, at a rate
// following a moving average of observations per second, so that a burst
// does not overflow the aggregator's socket buffer. Samples of past seconds
// and samples arriving late in the second go at once.
//
// Pure state: the caller brings the wall time of each event, so tests can
// walk it through a second by hand.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

#include "core/clock/clock.h"
#include "core/telemetry/telemetry.h"

namespace rza::core::aggregator {

class PacketPacer {
 public:
  static constexpr std::chrono::milliseconds kTick{29};
  static constexpr std::chrono::milliseconds kWindow{725};

  using SendFn = std::function<void(const telemetry::Sample&)>;
  explicit PacketPacer(SendFn send) : send_(std::move(send)) {}

  // A sample taken from the queue at wall time `now`.
  void OnSample(telemetry::Sample s, clock::WallTime now);
  // A tick of the 29 ms ticker at wall time `now`.
  void OnTick(clock::WallTime now);
  // Sends everything held, in order (the queue was closed).
  void Flush() { Release(true, {}); }

  size_t Held() const { return held_.size(); }
  int64_t ObsSent() const { return obs_sent_; }
  double ObsPerCycle() const { return obs_per_cycle_; }
  int64_t ObsLastCycle() const { return obs_last_cycle_; }

  // How far `now` is past its whole second.
  static std::chrono::nanoseconds Offset(clock::WallTime now);

 private:
  void Release(bool flush, std::chrono::nanoseconds cur_ofs);
  void SendFront();

  SendFn send_;
  std::deque<telemetry::Sample> held_;
  int64_t obs_sent_ = 0;          // released by the paced path since the last flush
  double obs_per_cycle_ = 100.0;  // moving average of observations per second
  int64_t obs_last_cycle_ = 0;    // held since the average was last updated
};

}  // namespace rza::core::aggregator
