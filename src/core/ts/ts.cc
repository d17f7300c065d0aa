/*
 * Picks a spread-out second within a period: RandomlyWithinNext hashes the seconds, offset by
 * `entropy` when given, through MD5 and takes the remainder by `dur`; RandomlyWithin first rounds
 * down to the period's start, so every time in one period yields the same second.
 */
#include "core/ts/ts.h"

#include "core/fault/fault.h"
#include "core/ident/ident.h"
#include "core/steady/steady.h"

namespace rza::core::ts {

namespace {
// The first 4 bytes of the MD5 digest of h's 4 big-endian bytes, big-endian.
uint32_t Md5Prefix32(uint32_t h) {
  const char in[4] = {static_cast<char>(h >> 24), static_cast<char>(h >> 16),
                      static_cast<char>(h >> 8), static_cast<char>(h)};
  ident::Md5Digest md = ident::Md5(std::string_view(in, sizeof in));
  return (uint32_t{md[0]} << 24) | (uint32_t{md[1]} << 16) | (uint32_t{md[2]} << 8) | md[3];
}
}  // namespace

RZA_STEADY Ts Ts::RandomlyWithinNext(Ts dur, std::optional<uint32_t> entropy) const {
  // Raised before the modulo, so a zero period becomes a fault rather than a division by zero.
  if (dur.s_ == 0) fault::Raise("integer divide by zero");
  // Unsigned addition, so it wraps modulo 2^32.
  uint32_t h = entropy ? s_ + *entropy : s_;
  return Ts(s_ + Md5Prefix32(h) % dur.s_);
}

RZA_STEADY Ts Ts::RandomlyWithin(Ts dur, std::optional<uint32_t> entropy) const {
  if (dur.s_ == 0) fault::Raise("integer divide by zero");
  // With s_ 125 and dur 60 the start is 120 and the result lies in [120, 180).
  return Ts(s_ - s_ % dur.s_).RandomlyWithinNext(dur, entropy);
}

RZA_STEADY Ts FromTime(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  // floor rounds times before the epoch down; the cast keeps the low 32 bits.
  return Ts(static_cast<uint32_t>(secs));
}

RZA_STEADY Ts Now() { return FromTime(std::chrono::system_clock::now()); }

}  // namespace rza::core::ts
