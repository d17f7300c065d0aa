#include "core/fault/dwfl_library.h"

#include <dlfcn.h>

namespace rza::core::fault {
namespace {

template <typename F>
bool Bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

}  // namespace

std::optional<DwflLibrary> OpenDwflLibrary(const char* soname) {
  void* lib = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return std::nullopt;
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
  if (!all) {
    ::dlclose(lib);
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

const DwflLibrary* Libdw() {
  static const std::optional<DwflLibrary> lib = OpenDwflLibrary("libdw.so.1");
  return lib ? &*lib : nullptr;
}

}  // namespace rza::core::fault
