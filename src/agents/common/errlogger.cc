/*
 * Implements the repeated-error logger: each Update compares the error's code with the remembered
 * one, logs a change at WARN, and limits repeats by the clock's monotonic time.
 */
#include "agents/common/errlogger.h"

#include "log/log.h"

namespace rza::agents::common {

CurrentError::CurrentError(std::string prefix, std::chrono::nanoseconds interval, bool sticky,
                           core::clock::Clock& clock)
    : prefix_(std::move(prefix)), interval_(interval), sticky_(sticky), clock_(clock) {}

bool CurrentError::Update(const core::errors::Error& err) {
  // With no error the code is empty; otherwise the error's text serves as its code.
  return Update(err, err ? std::string_view(err.text()) : std::string_view());
}

bool CurrentError::Update(const core::errors::Error& err, std::string_view code) {
  if (!err) {
    // A non-sticky logger forgets the code and time, so the same error returning later counts as
    // new.
    if (!sticky_ && !last_code_.empty()) {
      last_code_.clear();
      last_log_.reset();
    }
    return false;
  }
  std::string line = prefix_ + err.text();
  if (code != last_code_) {
    last_code_ = code;
    last_log_ = clock_.Mono();
    log::Warnln(line);
    return true;
  }
  if (interval_ == std::chrono::nanoseconds::zero()) {
    log::Debugln(line);
    return false;
  }
  auto now = clock_.Mono();
  // No remembered time counts as long past; e.g. interval 10s, last log at 5s, now 12s: 7s
  // elapsed, so nothing is logged.
  if (!last_log_ || now - *last_log_ >= interval_) {
    last_log_ = now;
    log::Warnln(line);
  }
  return false;
}

CurrentError ErrLogger(std::string_view prefix, std::chrono::nanoseconds interval, bool sticky,
                       core::clock::Clock& clock) {
  std::string p(prefix);
  // The blank separates the prefix from the error text that Update appends.
  if (!p.empty()) p += ' ';
  return CurrentError(std::move(p), interval, sticky, clock);
}

}  // namespace rza::agents::common
