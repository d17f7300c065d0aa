#pragma once
// Exponentially weighted moving averages, used by the fault-tolerant runner
// to smooth the rate of faults.

#include <cstdint>
#include <memory>
#include <optional>

namespace rza::ewma {

// The age (in samples) whose weight the simple average uses, and its decay.
inline constexpr double kAvgMetricAge = 30.0;
inline constexpr double kDecay = 2 / (kAvgMetricAge + 1);
// Samples a variable average sums before it starts to blend.
inline constexpr uint8_t kWarmupSamples = 10;

class MovingAverage {
 public:
  virtual ~MovingAverage() = default;
  virtual void Add(double v) = 0;
  virtual void Set(double v) = 0;
  virtual double Value() const = 0;
};

// Fixed decay 2/31. An average of exactly 0 takes the next sample whole.
class SimpleEWMA final : public MovingAverage {
 public:
  void Add(double v) override;
  void Set(double v) override { value_ = v; }
  double Value() const override { return value_; }

 private:
  double value_ = 0;
};

// Decay 2/(age + 1). The first ten samples are averaged plainly and the value
// reads 0 until an eleventh sample (or Set) ends the warm-up.
class VariableEWMA final : public MovingAverage {
 public:
  explicit VariableEWMA(double decay) : decay_(decay) {}
  void Add(double v) override;
  void Set(double v) override;
  double Value() const override;

 private:
  double decay_;
  double value_ = 0;
  uint8_t count_ = 0;
};

// With no age or an age of exactly 30, a SimpleEWMA; otherwise a VariableEWMA
// with decay 2/(age + 1).
std::unique_ptr<MovingAverage> NewMovingAverage(std::optional<double> age = std::nullopt);

}  // namespace rza::ewma
