/*
 * Store swaps in a new immutable pair under the mutex. Close copies the pointer under the mutex,
 * then signals and waits outside it, so a slow stop never blocks Store.
 */
#include "agents/metricagent/cts_closer.h"

namespace rza::agents::metricagent {

void CtsCloser::Store(CtsChannels channels) {
  auto next = std::make_shared<const CtsChannels>(std::move(channels));
  std::lock_guard<std::mutex> l(mu_);
  slot_ = std::move(next);
}

core::errors::Error CtsCloser::Close() {
  std::shared_ptr<const CtsChannels> c;
  {
    std::lock_guard<std::mutex> l(mu_);
    c = slot_;
  }
  if (!c) return {};
  if (c->exitRequest) c->exitRequest->TryClose();
  if (c->exitCompleted) c->exitCompleted->Take();
  return {};
}

std::shared_ptr<CtsCloser> NewCtsCloser() { return std::make_shared<CtsCloser>(); }

}  // namespace rza::agents::metricagent
