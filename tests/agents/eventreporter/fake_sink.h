#pragma once
// An event sink for the reporter's tests: records every posting, can fail
// chosen messages and can hold a posting until released.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agents/eventreporter/eventreporter.h"
#include "core/chan/latch.h"

namespace rza::testing {

class FakeSink final : public api_client::EventClient {
 public:
  api_client::Reply Create(const api_client::Event& e) override {
    bool hold = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      posted_.push_back(e.Message);
      hold = hold_.count(e.Message) != 0;
      if (fail_.count(e.Message) != 0) {
        fail_.erase(e.Message);
        return {std::nullopt, core::errors::New("refused " + e.Message)};
      }
    }
    if (hold) {
      entered.Close();
      release.Wait();
    }
    return {api_client::ApiResponse{200, "200 OK", {}}, {}};
  }

  std::vector<std::string> Posted() {
    std::lock_guard<std::mutex> g(mu_);
    return posted_;
  }
  // The next posting of this message fails (once).
  void FailOnce(const std::string& msg) {
    std::lock_guard<std::mutex> g(mu_);
    fail_.insert(msg);
  }
  // Postings of this message wait for `release` (and close `entered`).
  void Hold(const std::string& msg) {
    std::lock_guard<std::mutex> g(mu_);
    hold_.insert(msg);
  }

  core::chan::Latch entered;
  core::chan::Latch release;

 private:
  std::mutex mu_;
  std::vector<std::string> posted_;
  std::set<std::string> fail_;
  std::set<std::string> hold_;
};

inline api_client::Event MakeEvent(std::string type, std::string msg) {
  api_client::Event e;
  e.Type = std::move(type);
  e.Message = std::move(msg);
  e.UUID = "uuid-" + e.Message;
  e.Start = 1700000000;
  return e;
}

}  // namespace rza::testing
