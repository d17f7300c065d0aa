/*
 * Runs a function again and again until it returns normally, counts each exception it lets escape
 * as a fault, and returns that count. Run settles the options and hands them to a fresh Runner.
 * Runner::Loop calls the function, and after each fault OnFault feeds one over the seconds since
 * the previous fault into a moving average. When the average first rises above RateLimit, OnFault
 * notes the time. If the average is still above the limit once Timeout has passed, OnFault raises
 * its own fault, which leaves Loop uncaught. Otherwise OnFault may print the fault and its stack,
 * and it sleeps RetryDelay before the next call. All timing goes through the injected clock.
 */
#include "robustly/robustly.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "ewma/ewma.h"

namespace rza::robustly {

namespace {
constexpr double kDefaultRateLimit = 1.0;
constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(1);

using Seconds = std::chrono::duration<double>;

// One piece, so that the reports of several runners never interleave.
void WriteStderr(const std::string& s) {
  size_t off = 0;
  // EINTR is retried and short writes are finished; a zero return or any other error drops the
  // rest of the report silently.
  while (off < s.size()) {
    ssize_t n = ::write(2, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The state of one Run call.
class Runner {
 public:
  // The average's age is Timeout in seconds. last_fault_ starts at construction, so the first
  // fault's rate is measured from the start of Run: a fault 0.5 s in adds 2 faults per second.
  Runner(const RunOptions& opts, core::clock::Clock& clock)
      : opts_(opts),
        clock_(clock),
        avg_(ewma::NewMovingAverage(Seconds(opts.Timeout).count())),
        last_fault_(clock.Mono()) {}

  int Loop(const std::function<void()>& fn) {
    for (;;) {
      std::exception_ptr fault;
      core::fault::Stack where;
      try {
        fn();
        return faults_;
      } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation is not a fault
      } catch (...) {
        fault = std::current_exception();
        where = core::fault::CurrentStack(fault);
      }
      // OnFault runs outside the try block, so a give-up fault it raises goes out of Loop instead
      // of into catch (...).
      OnFault(fault, where);
    }
  }

 private:
  void OnFault(const std::exception_ptr& fault, const core::fault::Stack& where) {
    ++faults_;
    auto now = clock_.Mono();
    double elapsed = Seconds(now - last_fault_).count();
    // Two faults at the same clock reading would divide by zero, so such a fault is counted but
    // leaves the average and the limit state unchanged.
    if (elapsed > 0) {
      avg_->Add(1 / elapsed);
      if (avg_->Value() > opts_.RateLimit) {
        // above_since_ is set only when the average crosses the limit, so the time-out counts from
        // the first fault of a burst.
        if (below_limit_) {
          above_since_ = now;
          above_since_wall_ = clock_.Now();
        }
        // With Timeout 1 s and above_since_ at t=10, a fault at t=10.4 keeps retrying, while one
        // at t=11.2 gives up.
        before_timeout_ = now < above_since_ + opts_.Timeout;
        below_limit_ = false;
      } else {
        // Falling below the limit ends the burst; the next crossing starts a new time-out window.
        below_limit_ = true;
      }
    }
    last_fault_ = now;
    if (!below_limit_ && !before_timeout_) {
      // faults_ already includes the fault that triggers the give-up.
      core::fault::Raise(fmt::format("giving up after {} errors at {:.2f}/sec since {}", faults_,
                                     avg_->Value(), core::gofmt::FormatTime(above_since_wall_)));
    }
    if (opts_.PrintStack) {
      WriteStderr(fmt::format("{} [robustly] {}\n{}\n", core::gofmt::FormatLogStamp(clock_.Now()),
                              core::fault::Describe(fault), where.ToString()));
    }
    // The pause goes through the clock, so a fake clock can stand in for real waiting.
    if (opts_.RetryDelay > std::chrono::nanoseconds::zero()) clock_.Sleep(opts_.RetryDelay);
  }

  RunOptions opts_;
  core::clock::Clock& clock_;
  std::unique_ptr<ewma::MovingAverage> avg_;
  int faults_ = 0;
  core::clock::MonoTime last_fault_;
  core::clock::MonoTime above_since_{};
  core::clock::WallTime above_since_wall_{};
  bool below_limit_ = true;
  bool before_timeout_ = true;
};
}  // namespace

RunOptions Settle(const std::optional<RunOptions>& opts) {
  RunOptions o = opts.value_or(RunOptions{});
  // Only exact zeros are replaced; for example, a negative Timeout is kept as given.
  if (o.RateLimit == 0) o.RateLimit = kDefaultRateLimit;
  if (o.Timeout == std::chrono::nanoseconds::zero()) o.Timeout = kDefaultTimeout;
  return o;
}

int Run(const std::function<void()>& fn, const std::optional<RunOptions>& opts,
        core::clock::Clock& clock) {
  // Each call gets a new Runner, so no counts or averages carry over between Run calls.
  return Runner(Settle(opts), clock).Loop(fn);
}

}  // namespace rza::robustly
