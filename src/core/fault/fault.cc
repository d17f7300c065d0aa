#include "core/fault/fault.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace rza::core::fault {

namespace {
thread_local Stack t_last_throw;

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return (status == 0 && dem) ? std::string(dem.get()) : std::string(name);
}

// Symbolizes with the full symbol tables and line information of the
// process's modules (static functions included), which backtrace_symbols
// cannot see. Reports are rare, so the session is made per report.
class Symbolizer {
 public:
  Symbolizer() {
    static const Dwfl_Callbacks kCallbacks = {
        .find_elf = dwfl_linux_proc_find_elf,
        .find_debuginfo = dwfl_standard_find_debuginfo,
        .section_address = nullptr,
        .debuginfo_path = nullptr,
    };
    dwfl_ = dwfl_begin(&kCallbacks);
    if (dwfl_ != nullptr) {
      dwfl_report_begin(dwfl_);
      if (dwfl_linux_proc_report(dwfl_, ::getpid()) != 0) {
        dwfl_end(dwfl_);
        dwfl_ = nullptr;
      } else {
        dwfl_report_end(dwfl_, nullptr, nullptr);
      }
    }
  }
  ~Symbolizer() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
  }
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // "function()\n\t\tfile.cc:12" for a return address, or "" when unknown.
  std::string Frame(void* pc) {
    if (dwfl_ == nullptr) return "";
    // A return address points after the call; look up the call itself.
    auto addr = reinterpret_cast<Dwarf_Addr>(pc) - 1;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, addr);
    if (mod == nullptr) return "";
    const char* name = dwfl_module_addrname(mod, addr);
    if (name == nullptr) return "";
    std::string out = Demangle(name);
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, addr)) {
      int lineno = 0;
      if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
        out += "\n\t\t";
        out += file;
        out += ':';
        out += std::to_string(lineno);
      }
    }
    return out;
  }

 private:
  Dwfl* dwfl_ = nullptr;
};
}  // namespace

Stack Stack::Capture(int skip) noexcept {
  Stack st;
  void* buf[kMaxFrames + 8];
  int n = ::backtrace(buf, kMaxFrames + 8);
  int first = skip + 1;  // leave out Capture itself
  for (int i = first; i < n && st.count_ < kMaxFrames; ++i) st.frames_[st.count_++] = buf[i];
  return st;
}

std::string Stack::ToString() const {
  std::string out;
  if (count_ == 0) return out;
  Symbolizer sym;
  char** raw = nullptr;
  for (int i = 0; i < count_; ++i) {
    std::string f = sym.Frame(frames_[i]);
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

const Stack& LastThrowStack() noexcept { return t_last_throw; }

void RecordThrowStack(int skip) noexcept { t_last_throw = Stack::Capture(skip + 1); }

}  // namespace rza::core::fault
