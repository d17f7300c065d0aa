#pragma once
// Code addresses of this process to function names and source lines, from
// the full symbol tables and line information of its modules (static
// functions included, which the dynamic symbol table cannot show). Opening
// one reads the process's module list; keep one for a batch of lookups.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Dwfl;

namespace rza::core::fault {

struct Symbol {
  std::string function;     // demangled name
  std::string system_name;  // the name as the symbol table has it (mangled)
  std::string file;         // source file, "" when no line information
  int line = 0;
};

struct DwflLibrary;

class Symbolizer {
 public:
  // With the system's libdw; names nothing when it is missing.
  Symbolizer();
  // With the given functions; names nothing when `lib` is null.
  explicit Symbolizer(const DwflLibrary* lib);
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // The function holding the instruction at `addr` (an exact instruction
  // address: subtract one from a return address first); none when unknown.
  std::optional<Symbol> Lookup(uintptr_t addr);

 private:
  const DwflLibrary* lib_ = nullptr;
  Dwfl* dwfl_ = nullptr;
};

// The readable form of a symbol-table name (itself when it is not mangled).
std::string Demangle(const char* name);

// Without the system's libdw, stacks show addresses and exported names
// only. Whoever installs a notice here (the process's logger) is told so
// once, with the loader's reason, the first time a stack is named without
// it; until one is installed nothing is said.
using MissingLibraryNotice = void (*)(std::string_view why);
void SetMissingLibraryNotice(MissingLibraryNotice notice);

// Gives the notice above for `why`, once per process; for the default
// Symbolizer and for tests.
void NoteMissingLibrary(std::string_view why);

}  // namespace rza::core::fault
