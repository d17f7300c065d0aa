#pragma once
// The repeated-error logger: logs an error at WARN when it first occurs or
// changes, and afterwards only once per interval (or, with interval 0, every
// repeat at DEBUG), so that a failure repeating every second does not flood
// the log.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock/clock.h"
#include "core/errors/error.h"

namespace rza::agents::common {

class CurrentError {
 public:
  CurrentError(std::string prefix, std::chrono::nanoseconds interval, bool sticky,
               core::clock::Clock& clock);

  // Logs `err` under the rules above, the error identified by its text;
  // returns true exactly when it was logged as a new error. No error forgets
  // the remembered one, unless the logger is sticky.
  bool Update(const core::errors::Error& err);
  // The same for an error identified by a code of its own rather than its text.
  bool Update(const core::errors::Error& err, std::string_view code);

 private:
  std::string last_code_;
  std::string prefix_;
  std::optional<core::clock::MonoTime> last_log_;  // none: far in the past
  std::chrono::nanoseconds interval_;
  bool sticky_;
  core::clock::Clock& clock_;
};

// A logger whose prefix is `prefix` plus one blank (when not empty).
CurrentError ErrLogger(std::string_view prefix, std::chrono::nanoseconds interval, bool sticky,
                       core::clock::Clock& clock = core::clock::Real());

}  // namespace rza::agents::common
