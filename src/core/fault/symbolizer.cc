/*
 * Turns code addresses of the running process into names through a libdw session, and reports a
 * missing libdw once. The constructor opens the session and reports the process's own modules by
 * its pid. Lookup then finds the module holding an address, its symbol name, and the source line
 * where one is recorded. A failure at any step of construction leaves dwfl_ null. Then every
 * Lookup returns none and the destructor has nothing to end.
 */
#include "core/fault/symbolizer.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "core/fault/dwfl_library.h"

namespace rza::core::fault {

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  // When demangling fails (nonzero status), or the name is not mangled, the name is returned as
  // given.
  return (status == 0 && dem) ? std::string(dem.get()) : std::string(name);
}

namespace {
std::atomic<MissingLibraryNotice> g_missing_notice{nullptr};
std::atomic<bool> g_missing_noted{false};
}  // namespace

void SetMissingLibraryNotice(MissingLibraryNotice notice) { g_missing_notice.store(notice); }

void NoteMissingLibrary(std::string_view why) {
  MissingLibraryNotice notice = g_missing_notice.load();
  // exchange sets the flag and returns its old value, so only one caller is let through, even
  // across threads; a call before any notice is installed leaves the flag unset.
  if (notice == nullptr || g_missing_noted.exchange(true)) return;
  notice(why);
}

Symbolizer::Symbolizer() : Symbolizer(Libdw()) {
  if (lib_ == nullptr) NoteMissingLibrary(LibdwMissing());
}

Symbolizer::Symbolizer(const DwflLibrary* lib) : lib_(lib) {
  if (lib_ == nullptr) return;
  dwfl_ = lib_->begin(&lib_->callbacks);
  if (dwfl_ == nullptr) return;
  lib_->report_begin(dwfl_);
  if (lib_->linux_proc_report(dwfl_, ::getpid()) != 0) {
    lib_->end(dwfl_);
    dwfl_ = nullptr;
    return;
  }
  lib_->report_end(dwfl_, nullptr, nullptr);
}

Symbolizer::~Symbolizer() {
  if (dwfl_ != nullptr) lib_->end(dwfl_);
}

std::optional<Symbol> Symbolizer::Lookup(uintptr_t addr) {
  if (dwfl_ == nullptr) return std::nullopt;
  auto a = static_cast<Dwarf_Addr>(addr);
  Dwfl_Module* mod = lib_->addrmodule(dwfl_, a);
  if (mod == nullptr) return std::nullopt;
  const char* name = lib_->module_addrname(mod, a);
  if (name == nullptr) return std::nullopt;
  Symbol s;
  s.system_name = name;
  s.function = Demangle(name);
  if (Dwfl_Line* line = lib_->module_getsrc(mod, a)) {
    int lineno = 0;
    if (const char* file = lib_->lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
      s.file = file;
      s.line = lineno;
    }
  }
  return s;
}

}  // namespace rza::core::fault
