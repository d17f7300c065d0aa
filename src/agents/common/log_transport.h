#pragma once
// The process-wide HTTP transport's cancellation lines: a request that its
// caller cancels, or that runs into its overall time-out, is logged at WARN
// when the cancellation begins ("Cancelling request with uri %q") and when
// it is done ("Request with uri %q successfully cancelled after %v"), with
// the path and query of its URL.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/transport.h"

namespace rza::agents::common {

class LogTransport final : public core::http::Transport {
 public:
  // `default_timeout` is the overall limit of requests that set none.
  LogTransport(std::shared_ptr<core::http::Transport> inner,
               std::chrono::milliseconds default_timeout);

  core::errors::Result<core::http::Response> Do(const core::http::Request& req,
                                                std::stop_token st) override;
  std::vector<core::errors::Result<core::http::Response>> DoAll(
      const std::vector<core::http::Request>& reqs, std::stop_token st) override;

 private:
  std::shared_ptr<core::http::Transport> inner_;
  std::chrono::milliseconds default_timeout_;
};

// The request URI of a URL as a request line carries it: the escaped path
// ("/" when empty) and "?" with the query when there is one.
std::string RequestURI(std::string_view url);

}  // namespace rza::agents::common
