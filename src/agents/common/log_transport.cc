#include "agents/common/log_transport.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/gofmt/gofmt.h"
#include "core/steady/steady.h"
#include "core/url/url.h"
#include "log/log.h"

namespace rza::agents::common {

namespace {

using Clock = std::chrono::steady_clock;

// Logs the first line when a cancellation begins and the second when the
// request has returned; a request may be cancelled by its caller (from the
// caller's thread) or by its time-out (noticed when the transport returns:
// libcurl ends the exchange at the limit itself).
class CancelLog {
 public:
  explicit CancelLog(std::string_view url) : url_(url) {}

  void Begin() {
    std::lock_guard<std::mutex> l(mu_);
    if (began_) return;
    began_ = Clock::now();
    log::Warnf("Cancelling request with uri {}", core::gofmt::Quote(RequestURI(url_)));
  }

  void End() {
    std::optional<Clock::time_point> began;
    {
      std::lock_guard<std::mutex> l(mu_);
      began = began_;
    }
    if (!began) return;
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *began);
    log::Warnf("Request with uri {} successfully cancelled after {}",
               core::gofmt::Quote(RequestURI(url_)), core::gofmt::Dur{took.count()});
  }

 private:
  std::string_view url_;
  std::mutex mu_;
  std::optional<Clock::time_point> began_;
};

}  // namespace

std::string RequestURI(std::string_view url) {
  auto [u, err] = core::url::Parse(url);
  if (err) return "/";
  std::string out = u.opaque.empty() ? u.EscapedPath() : u.opaque;
  if (out.empty()) out.push_back('/');  // (not out = "/": a false -Wrestrict of GCC 12 at -O2)
  if (u.force_query || !u.raw_query.empty()) out += "?" + u.raw_query;
  return out;
}

LogTransport::LogTransport(std::shared_ptr<core::http::Transport> inner,
                           std::chrono::milliseconds default_timeout)
    : inner_(std::move(inner)), default_timeout_(default_timeout) {}

RZA_STEADY core::errors::Result<core::http::Response> LogTransport::Do(
    const core::http::Request& req, std::stop_token st) {
  return std::move(DoAll({req}, std::move(st)).front());
}

RZA_STEADY std::vector<core::errors::Result<core::http::Response>> LogTransport::DoAll(
    const std::vector<core::http::Request>& reqs, std::stop_token st) {
  std::vector<std::unique_ptr<CancelLog>> cancels;
  cancels.reserve(reqs.size());
  for (const auto& req : reqs) cancels.push_back(std::make_unique<CancelLog>(req.url));
  const auto start = Clock::now();
  auto results = [&] {
    std::stop_callback on_stop(st, [&cancels] {
      for (auto& c : cancels) c->Begin();
    });
    return inner_->DoAll(reqs, st);
  }();
  const auto end = Clock::now();
  for (size_t i = 0; i < reqs.size(); ++i) {
    const auto limit = reqs[i].timeout.value_or(default_timeout_);
    if (results[i].err && limit.count() > 0 && end - start >= limit) cancels[i]->Begin();
    cancels[i]->End();
  }
  return results;
}

}  // namespace rza::agents::common
