/*
 * Updates the averages. SimpleEWMA blends every sample at the fixed decay. VariableEWMA sums ten
 * samples, then divides that sum into a mean on the eleventh and blends from there.
 */
#include "ewma/ewma.h"

namespace rza::ewma {

void SimpleEWMA::Add(double v) {
  if (value_ == 0) {
    value_ = v;
  } else {
    value_ = v * kDecay + value_ * (1 - kDecay);
  }
}

void VariableEWMA::Add(double v) {
  if (count_ < kWarmupSamples) {
    ++count_;
    value_ += v;
    return;
  }
  if (count_ == kWarmupSamples) {
    // count_ stays at 11, so the division runs once.
    count_ = kWarmupSamples + 1;
    value_ /= kWarmupSamples;
  }
  value_ = v * decay_ + value_ * (1 - decay_);
}

void VariableEWMA::Set(double v) {
  value_ = v;
  if (count_ <= kWarmupSamples) count_ = kWarmupSamples + 1;
}

double VariableEWMA::Value() const { return count_ <= kWarmupSamples ? 0 : value_; }

std::unique_ptr<MovingAverage> NewMovingAverage(std::optional<double> age) {
  if (!age || *age == kAvgMetricAge) return std::make_unique<SimpleEWMA>();
  return std::make_unique<VariableEWMA>(2 / (*age + 1));
}

}  // namespace rza::ewma
