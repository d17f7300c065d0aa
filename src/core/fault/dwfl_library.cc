/*
 * Loads libdw with dlopen and binds each function it needs into a DwflLibrary. The result is all
 * or nothing: if the library or any one function is missing, no functions are kept and only a
 * reason is returned. The process-wide copy is built once, by a function-local static on the first
 * call to Libdw or LibdwMissing. That static keeps the loader's reason beside the result.
 */
#include "core/fault/dwfl_library.h"

#include <dlfcn.h>

#include <string>

namespace rza::core::fault {
namespace {

template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
  // Casts the untyped symbol to the exact pointer type of the field it fills; the caller's &&
  // chain stops at the first name that is not found.
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

}  // namespace

std::optional<DwflLibrary> OpenDwflLibrary(const char* soname, std::string* why) {
  void* lib = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* err = ::dlerror();
    if (why != nullptr) *why = err != nullptr ? err : std::string(soname) + ": cannot be loaded";
    return std::nullopt;
  }
  DwflLibrary d;
  const bool all = Bind(lib, "dwfl_begin", d.begin) && Bind(lib, "dwfl_end", d.end) &&
                   Bind(lib, "dwfl_report_begin", d.report_begin) &&
                   Bind(lib, "dwfl_report_end", d.report_end) &&
                   Bind(lib, "dwfl_linux_proc_report", d.linux_proc_report) &&
                   Bind(lib, "dwfl_linux_proc_find_elf", d.linux_proc_find_elf) &&
                   Bind(lib, "dwfl_standard_find_debuginfo", d.standard_find_debuginfo) &&
                   Bind(lib, "dwfl_addrmodule", d.addrmodule) &&
                   Bind(lib, "dwfl_module_addrname", d.module_addrname) &&
                   Bind(lib, "dwfl_module_getsrc", d.module_getsrc) &&
                   Bind(lib, "dwfl_lineinfo", d.lineinfo);
  // A partial set is of no use, so the handle is closed and the caller gets only the reason.
  if (!all) {
    ::dlclose(lib);
    if (why != nullptr) *why = std::string(soname) + ": a function is missing";
    return std::nullopt;
  }
  d.callbacks = Dwfl_Callbacks{
      .find_elf = d.linux_proc_find_elf,
      .find_debuginfo = d.standard_find_debuginfo,
      .section_address = nullptr,
      .debuginfo_path = nullptr,
  };
  // The library is never closed: a stack may be named again at any time,
  // from any thread.
  return d;
}

namespace {

struct LibdwLoad {
  std::string why;
  std::optional<DwflLibrary> lib = OpenDwflLibrary("libdw.so.1", &why);
};

const LibdwLoad& LoadLibdw() {
  // Built once, on the first call from either accessor; the language makes that first
  // initialization thread-safe.
  static const LibdwLoad load;
  return load;
}

}  // namespace

const DwflLibrary* Libdw() {
  const auto& load = LoadLibdw();
  return load.lib ? &*load.lib : nullptr;
}

const std::string& LibdwMissing() { return LoadLibdw().why; }

}  // namespace rza::core::fault
