#pragma once
// Task check-in: every long-running task reports its state under a fixed
// task name; the table of task states is posted to the service with each
// check-in.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/records.h"
#include "core/clock/clock.h"

namespace rza::agents::checkin {

// The state words.
inline constexpr std::string_view kStarted = "Started";
inline constexpr std::string_view kOK = "OK";
inline constexpr std::string_view kWarn = "Warn";
inline constexpr std::string_view kError = "Error";
inline constexpr std::string_view kUnfinished = "Unfinished";
inline constexpr std::string_view kTimeout = "Timeout";
inline constexpr std::string_view kExited = "Exited";
inline constexpr std::string_view kExitedOK = "ExitedOK";
inline constexpr std::string_view kExitedWarn = "ExitedWarn";

// The handle through which one task reports. After Exit every change is a fault.
class State {
 public:
  virtual ~State() = default;
  // Ok when the flag holds, else Error with an empty event.
  virtual void CondOk(bool ok) = 0;
  virtual void Error(std::string_view event_uuid) = 0;
  virtual void Exit() = 0;
  // The task's current status word ("" when absent).
  virtual std::string Get() = 0;
  virtual std::string Name() = 0;
  virtual void Ok() = 0;
  virtual void Unfinished(std::string_view event_uuid) = 0;
  virtual void Warn(std::string_view event_uuid) = 0;
};

// One record of the task table.
using TaskRecord = api_client::AgentTaskStatus;

// Creates a handle for the task and records it as "Started".
std::shared_ptr<State> Start(std::string_view name);

// As Start; with a time-out above zero a watchdog marks the task "Timeout"
// (once per stall, with a WARN line at most once a minute) when it reports
// nothing for that long.
std::shared_ptr<State> StartWithTimeout(std::string_view name, std::chrono::nanoseconds timeout,
                                        core::clock::Clock& clock = core::clock::Real());

// Writes one task record ("Exited" is rewritten from the previous status).
void Update(std::string_view name, std::string_view status, std::string_view event);

// A copy of the task table, in no particular order.
std::vector<TaskRecord> Tasks();

// Sets the task's state to exited however the scope ends:
//
//   auto state = checkin::Start("sendEvents");
//   checkin::ExitOnLeave exit_on_leave(state);
//
// On a normal way out a failing Exit (the handle was closed already) is the
// fault it always is. While a fault unwinds the scope, a failing Exit is
// logged and dropped instead, so that it never ends the process from a
// destructor and the fault that is already travelling stays the one reported.
class ExitOnLeave {
 public:
  explicit ExitOnLeave(std::shared_ptr<State> state)
      : state_(std::move(state)), uncaught_(std::uncaught_exceptions()) {}
  ExitOnLeave(const ExitOnLeave&) = delete;
  ExitOnLeave& operator=(const ExitOnLeave&) = delete;
  ~ExitOnLeave() noexcept(false);

 private:
  std::shared_ptr<State> state_;
  int uncaught_;
};

}  // namespace rza::agents::checkin
