/*
 * Keeps the process-wide task table under g_mux and hands out per-task handles whose changes write
 * records into it. Each handle serialises its changes with its own mux_, taken before g_mux, and
 * after Exit any further change raises a fault. With a timeout above zero, a watchdog task holds
 * the handle weakly and marks the task Timeout when no report arrives in time. It ends when the
 * handle exits, is destroyed or is stopped.
 */
#include "agents/checkin/state.h"

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/fault/fault.h"
#include "core/steady/steady.h"
#include "core/task/task.h"
#include "core/ts/ts.h"
#include "log/log.h"

namespace rza::agents::checkin {

namespace {
constexpr std::chrono::seconds kTimeoutWarnEvery{60};

std::mutex g_mux;
RZA_STEADY std::map<std::string, TaskRecord, std::less<>>& Table() {
  static auto* t = new std::map<std::string, TaskRecord, std::less<>>();
  return *t;
}

// Keeps the outcome across an exit: "", OK, Started and ExitedOK become ExitedOK; Warn and
// ExitedWarn become ExitedWarn; Error, Unfinished, Timeout and Exited become Exited.
std::string_view RewriteExited(std::string_view previous) {
  if (previous.empty() || previous == kOK || previous == kStarted || previous == kExitedOK)
    return kExitedOK;
  if (previous == kWarn || previous == kExitedWarn) return kExitedWarn;
  return kExited;
}

class CheckinState final : public State, public std::enable_shared_from_this<CheckinState> {
 public:
  CheckinState(std::string name, core::clock::Clock& clock)
      : name_(std::move(name)), clock_(clock) {}
  // Wakes a sleeping watchdog so it ends with the handle.
  ~CheckinState() override { stop_.request_stop(); }

  void CondOk(bool ok) override {
    if (ok) {
      Ok();
    } else {
      Error("");
    }
  }
  void Error(std::string_view ev) override { Change(kError, ev); }
  void Exit() override { Change(kExited, ""); }
  RZA_STEADY void Ok() override { Change(kOK, ""); }
  void Unfinished(std::string_view ev) override { Change(kUnfinished, ev); }
  void Warn(std::string_view ev) override { Change(kWarn, ev); }
  std::string Name() override { return name_; }
  std::string Get() override {
    std::lock_guard<std::mutex> g(g_mux);
    // Reads the shared table, so an Update under the same name from elsewhere shows here too.
    auto it = Table().find(name_);
    return it == Table().end() ? std::string() : it->second.Status;
  }

  // Starts the watchdog task; it holds the handle only weakly.
  void StartWatchdog(std::chrono::nanoseconds timeout) {
    {
      std::lock_guard<std::mutex> g(mux_);
      // Set before the task starts, since Manage measures every stall from it.
      last_ts_ = clock_.Mono();
    }
    // The task holds the handle only weakly and never keeps it alive. The clock is captured by
    // reference and must outlive the task.
    std::weak_ptr<CheckinState> weak = weak_from_this();
    std::stop_token st = stop_.get_token();
    core::clock::Clock& clock = clock_;
    core::task::Go("checkin-watch",
                   [weak, st, timeout, &clock] { Manage(weak, st, timeout, clock); });
  }

 private:
  RZA_STEADY void Change(std::string_view word, std::string_view ev) {
    std::lock_guard<std::mutex> g(mux_);
    if (exited_) {
      core::fault::Raise("checkin " + std::string(word) + " for exited " + name_);
    }
    Update(name_, word, ev);
    // A report of any word, Error included, restarts the stall count.
    if (last_ts_) last_ts_ = clock_.Mono();
    if (word == kExited) {
      exited_ = true;
      stop_.request_stop();  // wakes the watchdog, which then ends
    }
  }

  // The watchdog: marks the task "Timeout" once per stall and warns at most
  // once a minute while the stall lasts; the next report ends the stall.
  static void Manage(const std::weak_ptr<CheckinState>& weak, std::stop_token st,
                     std::chrono::nanoseconds timeout, core::clock::Clock& clock) {
    std::chrono::nanoseconds wait = timeout;
    bool stalled = false;
    std::optional<core::clock::MonoTime> last_warning;
    for (;;) {
      if (!clock.Sleep(wait, st)) return;
      // The handle is locked again each round, so it can be freed between rounds.
      std::shared_ptr<CheckinState> self = weak.lock();
      if (!self) return;
      std::lock_guard<std::mutex> g(self->mux_);
      if (self->exited_) return;
      core::clock::MonoTime now = clock.Mono();
      // With a 10 s timeout and the last report 4 s ago, the next sleep is 6 s.
      auto elapsed = now - *self->last_ts_;
      if (elapsed < timeout) {
        wait = timeout - elapsed;
        stalled = false;
        continue;
      }
      // Written through Update, not Change, so last_ts_ is not refreshed and the stall lasts until
      // the task reports again.
      if (!stalled) Update(self->name_, kTimeout, "");
      // Warns when a stall is first seen, then on the first round at least 60 s after the last
      // warning.
      if (!last_warning || now - *last_warning >= kTimeoutWarnEvery) {
        log::Warnln("checkin timeout for", self->name_);
        last_warning = now;
      }
      wait = timeout;
      stalled = true;
    }
  }

  const std::string name_;
  core::clock::Clock& clock_;
  std::mutex mux_;  // taken before g_mux, never after
  bool exited_ = false;
  std::optional<core::clock::MonoTime> last_ts_;  // set only while a watchdog runs
  std::stop_source stop_;
};
}  // namespace

RZA_STEADY void Update(std::string_view name, std::string_view status, std::string_view event) {
  std::lock_guard<std::mutex> g(g_mux);
  auto& table = Table();
  auto it = table.find(name);
  // The previous record's status decides the final exit word, as in RewriteExited.
  if (status == kExited) status = RewriteExited(it == table.end() ? "" : it->second.Status);
  TaskRecord rec{std::string(name), std::string(status), std::string(event),
                 core::ts::Now().Seconds()};
  if (it == table.end()) {
    table.emplace(std::string(name), std::move(rec));
  } else {
    it->second = std::move(rec);
  }
}

std::shared_ptr<State> StartWithTimeout(std::string_view name, std::chrono::nanoseconds timeout,
                                        core::clock::Clock& clock) {
  log::Debug("checkin start for ", name);
  auto st = std::make_shared<CheckinState>(std::string(name), clock);
  Update(name, kStarted, "");
  // With a zero or negative timeout there is no watchdog, and last_ts_ stays empty.
  if (timeout.count() > 0) st->StartWatchdog(timeout);
  return st;
}

std::shared_ptr<State> Start(std::string_view name) {
  return StartWithTimeout(name, std::chrono::nanoseconds(0));
}

RZA_STEADY std::vector<TaskRecord> Tasks() {
  std::lock_guard<std::mutex> g(g_mux);
  std::vector<TaskRecord> out;
  for (const auto& [k, v] : Table()) out.push_back(v);
  return out;
}

ExitOnLeave::~ExitOnLeave() noexcept(false) {
  // More uncaught exceptions than at construction means the scope is being left by an exception.
  if (std::uncaught_exceptions() <= uncaught_) {
    state_->Exit();
    return;
  }
  try {
    state_->Exit();
  } catch (const std::exception& e) {
    log::Write(log::ERROR, "deferred checkin exit failed while unwinding: ", e.what());
  } catch (...) {
    log::Logf(log::ERROR, "deferred checkin exit failed while unwinding");
  }
}

}  // namespace rza::agents::checkin
