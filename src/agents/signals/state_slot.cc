/*
 * A step description shared between threads: setters replace it under the mutex, and Text copies
 * it under the mutex, then renders it outside the lock.
 */
#include "agents/signals/state_slot.h"

namespace rza::agents::signals {

void StateSlot::SetText(std::string text) {
  std::lock_guard<std::mutex> g(mu_);
  value_ = std::move(text);
}

void StateSlot::SetPrinted(std::function<std::string()> print) {
  std::lock_guard<std::mutex> g(mu_);
  value_ = std::move(print);
}

std::string StateSlot::Text() const {
  decltype(value_) v;
  {
    std::lock_guard<std::mutex> g(mu_);
    v = value_;
  }
  // A plain text is returned as stored.
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  const auto* print = std::get_if<std::function<std::string()>>(&v);
  // Covers both the never-set state and an empty function.
  if (!print || !*print) return "<nil>";
  try {
    return (*print)();  // outside the lock: printing may take the printed object's own locks
  } catch (...) {
    return "panic";
  }
}

}  // namespace rza::agents::signals
