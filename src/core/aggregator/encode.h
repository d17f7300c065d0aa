#pragma once
// The two wire formats of the aggregator.
//
// Plain text, one line per observation, no timestamp:
//   [host " "] name " " value " " type        (host only when it is not 0)
// The value is Go's shortest positional float text (1000000, 0.000001, NaN,
// +Inf, -Inf); a timer ('t', nanoseconds) goes as microseconds with "us".
//
// Binary batch, big-endian, unpadded:
//   header  u16 total length (header included), u16 count, u64 host, u32 ts
//   each    f64 value bits, u8 type letter, u8 name length, name bytes

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/telemetry/telemetry.h"

namespace rza::core::aggregator {

inline constexpr size_t kBatchHeaderSize = 16;
inline constexpr size_t kObservationOverhead = 10;  // value, type, name length
inline constexpr size_t kMaxNameLength = 255;       // the name length is one byte
inline constexpr size_t kStreamBatchLimit = 7735;
inline constexpr size_t kDatagramBatchLimit = 508;

// Appends the text line of `o` to `out` (no line break). An unknown type
// letter is a fault ("unimplemented type" and the letter).
void EncodeObservation(std::string& out, const telemetry::Observation& o);

struct BinBatch {
  size_t count = 0;        // observations taken from the front
  std::string_view bytes;  // the batch, empty when count is 0
};

// Encodes observations from the front of `obs` into `buf` (emptied first) as
// long as the batch stays within `capacity` bytes, stopping at the first that
// does not fit. Host and timestamp come from the first observation. A name
// longer than kMaxNameLength is a fault: callers leave such points out.
BinBatch EncodeObservationsBinbuf(std::span<const telemetry::Observation> obs, std::string& buf,
                                  size_t capacity);

}  // namespace rza::core::aggregator
