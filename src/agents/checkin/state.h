#pragma once
// Task check-in: every long-running task reports its state under a fixed
// task name; the table of task states is posted to the service with each
// check-in.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
struct TaskRecord {
  std::string Name;
  std::string Status;
  std::string Event;
  int64_t Ts = 0;  // Unix seconds of the last change
};

// Creates a handle for the task and records it as "Started".
std::shared_ptr<State> Start(std::string_view name);

// Writes one task record ("Exited" is rewritten from the previous status).
void Update(std::string_view name, std::string_view status, std::string_view event);

// A copy of the task table, in no particular order.
std::vector<TaskRecord> Tasks();

}  // namespace rza::agents::checkin
