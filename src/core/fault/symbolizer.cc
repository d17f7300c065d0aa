#include "core/fault/symbolizer.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace rza::core::fault {

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return (status == 0 && dem) ? std::string(dem.get()) : std::string(name);
}

Symbolizer::Symbolizer() {
  static const Dwfl_Callbacks kCallbacks = {
      .find_elf = dwfl_linux_proc_find_elf,
      .find_debuginfo = dwfl_standard_find_debuginfo,
      .section_address = nullptr,
      .debuginfo_path = nullptr,
  };
  dwfl_ = dwfl_begin(&kCallbacks);
  if (dwfl_ == nullptr) return;
  dwfl_report_begin(dwfl_);
  if (dwfl_linux_proc_report(dwfl_, ::getpid()) != 0) {
    dwfl_end(dwfl_);
    dwfl_ = nullptr;
    return;
  }
  dwfl_report_end(dwfl_, nullptr, nullptr);
}

Symbolizer::~Symbolizer() {
  if (dwfl_ != nullptr) dwfl_end(dwfl_);
}

std::optional<Symbol> Symbolizer::Lookup(uintptr_t addr) {
  if (dwfl_ == nullptr) return std::nullopt;
  auto a = static_cast<Dwarf_Addr>(addr);
  Dwfl_Module* mod = dwfl_addrmodule(dwfl_, a);
  if (mod == nullptr) return std::nullopt;
  const char* name = dwfl_module_addrname(mod, a);
  if (name == nullptr) return std::nullopt;
  Symbol s;
  s.system_name = name;
  s.function = Demangle(name);
  if (Dwfl_Line* line = dwfl_module_getsrc(mod, a)) {
    int lineno = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
      s.file = file;
      s.line = lineno;
    }
  }
  return s;
}

}  // namespace rza::core::fault
