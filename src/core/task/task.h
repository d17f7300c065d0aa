#pragma once
// Tasks: one OS thread each, detached, named after the task. A fault that
// escapes a task's function ends the process, as an unrecovered panic would:
// the report with the stack where it was raised goes to standard error and
// the process exits with status 2. Tasks that must survive faults run under
// the fault-tolerant runner instead.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/chan/latch.h"
#include "core/fault/fault.h"

namespace rza::core::task {

// Signals the end of a task (normal or by fault).
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<chan::Latch> done) : done_(std::move(done)) {}
  void Wait() const {
    if (done_) done_->Wait();
  }
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    return !done_ || done_->WaitFor(d);
  }
  bool Done() const { return !done_ || done_->IsClosed(); }
  chan::Latch* latch() const { return done_.get(); }

 private:
  std::shared_ptr<chan::Latch> done_;
};

// Starts `fn` on a new thread named `name` (the kernel keeps 15 bytes of it).
Handle Go(std::string name, std::function<void()> fn);

// What the process knows of one live task.
struct Info {
  std::string name;
  int tid = 0;              // kernel thread id
  fault::Stack created_at;  // where Go was called
};

// The live tasks started with Go, oldest first.
std::vector<Info> Live();

// Reports an escaped fault and ends the process (status 2). Used by Go and
// by other places where a fault must not be survived.
[[noreturn]] void Crash(const std::string& where, const std::exception_ptr& e);

}  // namespace rza::core::task
