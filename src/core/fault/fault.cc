#include "core/fault/fault.h"

#include <execinfo.h>
#include <unwind.h>

#include <cstdint>
#include <cstdlib>

#include "core/fault/symbolizer.h"

namespace rza::core::fault {

namespace {
thread_local Stack t_last_throw;
}  // namespace

namespace {
struct Walk {
  void** frames;
  int* count;
  int skip;  // frames still to leave out
};

_Unwind_Reason_Code Step(_Unwind_Context* ctx, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  uintptr_t ip = _Unwind_GetIP(ctx);
  if (ip == 0) return _URC_END_OF_STACK;
  if (w->skip > 0) {
    --w->skip;
    return _URC_NO_REASON;
  }
  // The unwinder gives return addresses as integers; a stack holds them as pointers.
  w->frames[(*w->count)++] = reinterpret_cast<void*>(ip);  // NOLINT(performance-no-int-to-ptr)
  return *w->count < Stack::kMaxFrames ? _URC_NO_REASON : _URC_NORMAL_STOP;
}
}  // namespace

// The compiler runtime's unwinder directly rather than backtrace(3): a
// sanitizer's interceptor of backtrace would add a frame of its own.
[[gnu::noinline]] Stack Stack::Capture(int skip) noexcept {
  Stack st;
  Walk w{st.frames_, &st.count_, skip + 1};  // the first frame is Capture itself
  _Unwind_Backtrace(Step, &w);
  return st;
}

std::string Stack::ToString() const {
  std::string out;
  if (count_ == 0) return out;
  Symbolizer sym;
  char** raw = nullptr;
  for (int i = 0; i < count_; ++i) {
    std::string f;
    // A return address points after the call; look up the call itself.
    if (auto s = sym.Lookup(reinterpret_cast<uintptr_t>(frames_[i]) - 1)) {
      f = s->function;
      if (!s->file.empty()) f += "\n\t\t" + s->file + ':' + std::to_string(s->line);
    }
    if (f.empty()) {
      if (raw == nullptr) raw = ::backtrace_symbols(frames_, count_);
      f = raw ? raw[i] : "?";
    }
    out += '\t';
    out += f;
    out += '\n';
  }
  std::free(raw);
  return out;
}

void Raise(const std::string& what) { throw Fault(what); }

Stack CurrentStack(const std::exception_ptr& e) {
  if (e) {
    try {
      std::rethrow_exception(e);
    } catch (const Fault& f) {
      return f.stack();
    } catch (...) {
    }
  }
  return t_last_throw;
}

std::string Describe(const std::exception_ptr& e) {
  if (!e) return "<nil>";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

void RecordThrowStack(int skip) noexcept { t_last_throw = Stack::Capture(skip + 1); }

}  // namespace rza::core::fault
