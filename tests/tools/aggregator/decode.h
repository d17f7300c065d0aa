#pragma once
// Strict decoders of the two aggregator wire formats, written for the test
// aggregator: every length, count, type letter and trailing byte is checked,
// so an encoder fault shows up as an error rather than as odd numbers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"

namespace rza::testing::aggregator {

namespace errors = core::errors;

inline constexpr std::string_view kTypeLetters = "cdgt";
inline constexpr size_t kStreamLimit = 7735;
inline constexpr size_t kDatagramLimit = 508;

struct Observation {
  std::optional<uint64_t> host;  // absent on a text line without one
  std::optional<uint32_t> ts;    // binary only: text lines carry no timestamp
  std::string name;
  double value = 0;
  char type = 0;
  std::string value_text;  // text only: the value as sent ("1.5us" for a timer)
};

// One binary batch that must fill `b` exactly and stay within `limit` bytes.
errors::Result<std::vector<Observation>> DecodeBatch(std::string_view b, size_t limit);

// Binary batches back to back on a byte stream.
class BatchStream {
 public:
  explicit BatchStream(size_t limit = kStreamLimit) : limit_(limit) {}
  // Takes more bytes and decodes every batch they complete, appending its
  // observations to `out` and its bytes to `batches`. After an error the
  // stream cannot be resynchronised: the caller drops the connection.
  errors::Error Feed(std::string_view bytes, std::vector<Observation>& out,
                     std::vector<std::string>& batches);
  // An error when the stream ends inside a batch.
  errors::Error End() const;

 private:
  const size_t limit_;
  std::string pending_;
};

// One plain-text datagram: lines separated by line breaks; the last line
// may lack one. An empty datagram (an address probe) holds no lines.
errors::Result<std::vector<Observation>> DecodeTextDatagram(std::string_view d);

// One line for a person to read: host=.. ts=.. type=.. name=.. value=..
std::string Format(const Observation& o);

}  // namespace rza::testing::aggregator
