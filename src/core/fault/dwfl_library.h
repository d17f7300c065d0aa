#pragma once
// libdw's address-to-name functions, loaded when a stack or a profile is
// first named rather than linked: most runs never name one, and linking
// libdw maps it and the compression libraries it needs into every process
// at start.

#include <elfutils/libdwfl.h>

#include <optional>
#include <string>

namespace rza::core::fault {

struct DwflLibrary {
  decltype(&::dwfl_begin) begin = nullptr;
  decltype(&::dwfl_end) end = nullptr;
  decltype(&::dwfl_report_begin) report_begin = nullptr;
  decltype(&::dwfl_report_end) report_end = nullptr;
  decltype(&::dwfl_linux_proc_report) linux_proc_report = nullptr;
  decltype(&::dwfl_linux_proc_find_elf) linux_proc_find_elf = nullptr;
  decltype(&::dwfl_standard_find_debuginfo) standard_find_debuginfo = nullptr;
  decltype(&::dwfl_addrmodule) addrmodule = nullptr;
  decltype(&::dwfl_module_addrname) module_addrname = nullptr;
  decltype(&::dwfl_module_getsrc) module_getsrc = nullptr;
  decltype(&::dwfl_lineinfo) lineinfo = nullptr;
  // How a session finds this process's modules and their line information;
  // libdw reads it for as long as the session lasts.
  Dwfl_Callbacks callbacks{};
};

// The functions of the shared library `soname`; none when it cannot be
// loaded or lacks one of them, and then `why` (when given) says what went
// wrong. A library that has them all stays loaded. Keep the result where it
// stays for as long as a session begun with it.
std::optional<DwflLibrary> OpenDwflLibrary(const char* soname, std::string* why = nullptr);

// The system's libdw, loaded on the first call; null when it is missing.
const DwflLibrary* Libdw();
// Why Libdw() is null; empty while it is not.
const std::string& LibdwMissing();

}  // namespace rza::core::fault
