#pragma once
// The stop handle of the query-sample socket service: the entry routine
// stores the service's stop pair in it, the shutdown procedure closes it.

#include <memory>
#include <mutex>

#include "core/chan/chan.h"
#include "core/errors/error.h"

namespace rza::agents::metricagent {

// The socket service's stop pair.
struct CtsChannels {
  // Closing it asks the service to stop.
  std::shared_ptr<core::chan::Chan<bool>> exitRequest;
  // The service puts a value on it, or closes it, once it has stopped.
  std::shared_ptr<core::chan::Chan<bool>> exitCompleted;
};

class CtsCloser {
 public:
  // Replaces what the handle holds.
  void Store(CtsChannels channels);
  // Nothing stored: returns at once. Otherwise asks the service to stop and
  // waits until it has. The error is always empty.
  core::errors::Error Close();

 private:
  std::mutex mu_;
  std::shared_ptr<const CtsChannels> slot_;
};

std::shared_ptr<CtsCloser> NewCtsCloser();

}  // namespace rza::agents::metricagent
