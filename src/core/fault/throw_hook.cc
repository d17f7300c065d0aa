// Records the stack of every C++ throw in the program, so that a fault thrown
// by a library (std::out_of_range, a JSON type error) is reported with the
// place where it was raised rather than where it was caught. The definition
// here interposes on the C++ runtime's own and forwards to it.

#include <dlfcn.h>

#include <cstdlib>
#include <typeinfo>

#include "core/fault/fault.h"

namespace {
using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow RealThrow() {
  static CxaThrow real = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}
}  // namespace

// The hook must carry the C++ runtime's own name to be called in its place.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" [[noreturn]] void __cxa_throw(void* obj, std::type_info* type, void (*dtor)(void*)) {
  rza::core::fault::RecordThrowStack(1);
  CxaThrow real = RealThrow();
  if (real == nullptr) std::abort();
  real(obj, type, dtor);
  std::abort();  // the runtime's __cxa_throw never returns
}
