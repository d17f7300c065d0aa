#pragma once
// Sending one sample as binary batches, shared by the stream and datagram
// senders: split into batches of at most `capacity` bytes, each in one
// Write; a failed write is not repeated and resets the client.

#include <cstddef>
#include <string>

#include "core/aggregator/client.h"
#include "core/aggregator/limiter.h"
#include "core/log/logger.h"
#include "core/telemetry/telemetry.h"

namespace rza::core::aggregator {

class BinarySampleSender {
 public:
  BinarySampleSender(Client& c, log::Logger* l, clock::Clock& clk, size_t capacity)
      : client_(c), log_(l), limiter_(clk), capacity_(capacity) {
    buf_.reserve(capacity);
  }

  void Send(const telemetry::Sample& s);

 private:
  void LeaveOutLongNames(std::vector<telemetry::Observation>& obs);
  bool Report() { return log_ && limiter_.Allow(); }

  Client& client_;
  log::Logger* log_;
  MessageLimiter limiter_;  // shared by all messages of this sender
  const size_t capacity_;
  std::string buf_;
};

}  // namespace rza::core::aggregator
