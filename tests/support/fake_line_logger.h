#pragma once
// A core::log::Logger that records its lines instead of writing them. The
// fatal family throws FatalExit (carrying the line) instead of ending the
// process, so a test can see what would have been the last words.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/logger.h"

namespace rza::testing {

struct FatalExit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FakeLineLogger final : public core::log::Logger {
 public:
  void Output(std::string_view text) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.emplace_back(text);
    cv_.notify_all();
  }
  [[noreturn]] void OutputAndExit(std::string_view text) override {
    Output(text);
    throw FatalExit(std::string(text));
  }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  bool WaitLines(size_t n, std::chrono::milliseconds t = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, t, [&] { return lines_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace rza::testing
