/*
 * Builds one binary batch in two passes. The first pass sums sizes to find how many observations
 * fit within capacity; the second sizes the buffer once and writes the header and records with
 * big-endian stores. The returned view points into buf and stays valid only until buf changes
 * again.
 */
#include <bit>
#include <cstring>

#include "core/aggregator/encode.h"
#include "core/fault/fault.h"
#include "core/steady/steady.h"

namespace rza::core::aggregator {

namespace {
template <class T>
void PutBE(char* p, T v) {
  // Writes the least significant byte to the last position and shifts right by 8 each step, so
  // uint16_t 0x0102 becomes bytes 01 02.
  for (size_t i = 0; i < sizeof(T); ++i) {
    p[sizeof(T) - 1 - i] = static_cast<char>(static_cast<uint8_t>(v & 0xff));
    v = static_cast<T>(v >> 8);
  }
}
}  // namespace

RZA_STEADY BinBatch EncodeObservationsBinbuf(std::span<const telemetry::Observation> obs,
                                             std::string& buf, size_t capacity) {
  // The total length goes into a u16 header field, so capacity must fit in it.
  fault::Check(capacity <= 0xffff, "batch capacity beyond the 16-bit length field");
  buf.clear();
  size_t total = kBatchHeaderSize;
  size_t n = 0;
  for (const auto& o : obs) {
    fault::Check(o.Name.size() <= kMaxNameLength, "point name longer than 255 bytes");
    // Stops at the first observation that does not fit. With capacity 508 and 20-byte names, 16 +
    // 16×30 = 496 fits but a seventeenth would reach 526, so n is 16.
    if (total + kObservationOverhead + o.Name.size() > capacity) break;
    total += kObservationOverhead + o.Name.size();
    ++n;
  }
  // Empty input, or a first observation too large for capacity, returns count 0.
  if (n == 0) return {};

  buf.resize(total);
  char* p = buf.data();
  PutBE<uint16_t>(p, static_cast<uint16_t>(total));
  PutBE<uint16_t>(p + 2, static_cast<uint16_t>(n));
  // Host and timestamp come from the first observation only; those of the others are not encoded.
  PutBE<uint64_t>(p + 4, obs[0].Host);
  PutBE<uint32_t>(p + 12, obs[0].Timestamp.Seconds());
  p += kBatchHeaderSize;
  for (size_t i = 0; i < n; ++i) {
    const auto& o = obs[i];
    PutBE<uint64_t>(p, std::bit_cast<uint64_t>(o.Value));
    p[8] = static_cast<char>(o.Type);
    p[9] = static_cast<char>(static_cast<uint8_t>(o.Name.size()));
    // The wire form carries the name by its length, without a terminator.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(p + kObservationOverhead, o.Name.data(), o.Name.size());
    p += kObservationOverhead + o.Name.size();
  }
  return {n, std::string_view(buf.data(), total)};
}

}  // namespace rza::core::aggregator
