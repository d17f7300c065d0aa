#pragma once
// A transport that answers from a script and records every request, for unit
// tests of code written against the HTTP seam.

#include <deque>
#include <mutex>
#include <vector>

#include "core/http/transport.h"

namespace rza::testing::apiserver {

class FakeTransport final : public core::http::Transport {
 public:
  using Result = core::errors::Result<core::http::Response>;

  // Queues one outcome; when the queue is empty, requests get `fallback`.
  void Push(Result r) {
    std::lock_guard<std::mutex> g(mu_);
    script_.push_back(std::move(r));
  }
  void PushAnswer(int status, std::string reason, std::string body, std::optional<int64_t> length,
                  core::http::Headers headers = {}) {
    core::http::Response r;
    r.status = status;
    r.status_text = std::move(reason);
    r.body = std::move(body);
    r.content_length = length;
    r.headers = std::move(headers);
    Push({std::move(r), {}});
  }
  void PushError(std::string text) { Push({{}, core::errors::New(std::move(text))}); }

  Result Do(const core::http::Request& req, std::stop_token) override {
    std::lock_guard<std::mutex> g(mu_);
    requests_.push_back(req);
    if (script_.empty()) return fallback;
    Result r = std::move(script_.front());
    script_.pop_front();
    return r;
  }

  std::vector<core::http::Request> Requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

  Result fallback{core::http::Response{200, "OK", {}, "{}", 2}, {}};

 private:
  std::mutex mu_;
  std::deque<Result> script_;
  std::vector<core::http::Request> requests_;
};

}  // namespace rza::testing::apiserver
