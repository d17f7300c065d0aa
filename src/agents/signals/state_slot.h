#pragma once
// The slot into which the shutdown procedure writes the step it is waiting
// in; the signal layer prints it when the procedure overruns its limit.

#include <functional>
#include <mutex>
#include <string>
#include <variant>

namespace rza::agents::signals {

class StateSlot {
 public:
  // Replaces the value with a text.
  void SetText(std::string text);
  // Replaces the value with one that is printed only when read (the ticker,
  // say, whose printed form shows its state at that moment).
  void SetPrinted(std::function<std::string()> print);
  // The value as text: "<nil>" when never set; "panic" when printing faults.
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::variant<std::monostate, std::string, std::function<std::string()>> value_;
};

}  // namespace rza::agents::signals
