#pragma once
// Faults: programming errors and broken invariants. A fault is an exception
// that remembers the stack where it was raised, so the report printed far
// away (by the task runner or the process guard) shows the place of the bug.

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

namespace rza::core::fault {

// A captured call stack (return addresses only; formatted on demand).
class Stack {
 public:
  static constexpr int kMaxFrames = 64;

  // Captures the caller's stack, leaving out `skip` innermost frames.
  static Stack Capture(int skip = 0) noexcept;

  bool empty() const noexcept { return count_ == 0; }
  int size() const noexcept { return count_; }
  void* frame(int i) const noexcept { return (i >= 0 && i < count_) ? frames_[i] : nullptr; }

  // One frame per line, innermost first, with demangled function names where
  // the symbol table has them.
  std::string ToString() const;

 private:
  void* frames_[kMaxFrames] = {};
  int count_ = 0;
};

// The project's fault exception.
class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& what) : std::runtime_error(what), stack_(Stack::Capture(1)) {}
  const Stack& stack() const noexcept { return stack_; }

 private:
  Stack stack_;
};

// Raises a Fault with the given text.
[[noreturn]] void Raise(const std::string& what);

// Raises a Fault unless `cond` holds. For invariants that must survive release builds.
inline void Check(bool cond, const char* what) {
  if (!cond) Raise(what);
}

// The stack recorded when the exception currently being handled on this thread
// was thrown: a Fault's own stack, else the one the throw hook captured for
// the most recent throw on this thread. Call it inside a catch block.
Stack CurrentStack(const std::exception_ptr& e);

// The text of an exception for a report: what() for std::exception, else
// "unknown exception".
std::string Describe(const std::exception_ptr& e);

// Called by the throw hook (linked into every program): records the stack of
// the most recent throw on this thread.
void RecordThrowStack(int skip) noexcept;

}  // namespace rza::core::fault
