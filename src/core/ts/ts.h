#pragma once
// Timestamps of whole seconds since the Unix epoch, 32 bits, wrapping.

#include <chrono>
#include <cstdint>
#include <optional>

namespace rza::core::ts {

class Ts {
 public:
  constexpr Ts() = default;
  constexpr explicit Ts(uint32_t seconds) : s_(seconds) {}

  constexpr uint32_t Seconds() const { return s_; }

  // The time point of the timestamp (UTC, zero nanoseconds).
  std::chrono::system_clock::time_point Time() const {
    return std::chrono::system_clock::time_point(std::chrono::seconds(s_));
  }

  // A second inside [t, t + dur) chosen by a hash of t (plus `entropy` when
  // given). dur 0 is a fault.
  Ts RandomlyWithinNext(Ts dur, std::optional<uint32_t> entropy = std::nullopt) const;
  // As RandomlyWithinNext for the start of the period of length dur that holds t.
  Ts RandomlyWithin(Ts dur, std::optional<uint32_t> entropy = std::nullopt) const;

  friend constexpr bool operator==(Ts a, Ts b) { return a.s_ == b.s_; }
  friend constexpr auto operator<=>(Ts a, Ts b) { return a.s_ <=> b.s_; }

 private:
  uint32_t s_ = 0;
};

// The current wall-clock second, truncated to 32 bits.
Ts Now();
// The second of a wall-clock time point, truncated to 32 bits.
Ts FromTime(std::chrono::system_clock::time_point t);

}  // namespace rza::core::ts
