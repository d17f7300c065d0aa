#pragma once
// A check-in state that counts the task's Ok reports and ignores the rest.

#include <atomic>
#include <string>
#include <string_view>

#include "agents/checkin/state.h"

namespace rza::testing {

class CountingState final : public agents::checkin::State {
 public:
  explicit CountingState(std::string name) : name_(std::move(name)) {}
  void CondOk(bool) override {}
  void Error(std::string_view) override {}
  void Exit() override {}
  std::string Get() override { return ""; }
  std::string Name() override { return name_; }
  void Ok() override { ++oks; }
  void Unfinished(std::string_view) override {}
  void Warn(std::string_view) override {}
  std::atomic<int> oks{0};

 private:
  std::string name_;
};

}  // namespace rza::testing
