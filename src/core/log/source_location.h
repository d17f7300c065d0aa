#pragma once
// std::source_location, or a stand-in with the same members where the
// standard library leaves it out: libstdc++ 12 defines it only for compilers
// with __builtin_source_location, which clang 14 (the fuzz builds' compiler)
// lacks. The stand-in takes the caller's place from the older builtins, so
// the logging interfaces keep their signatures under both compilers.
// current() is constexpr, not consteval: clang 14 refuses a consteval call in
// the default argument of another consteval function.

#include <source_location>

#if !defined(__cpp_lib_source_location)
#include <cstdint>

namespace std {  // NOLINT: completes the standard header for this compiler only

struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           uint_least32_t line = __builtin_LINE(),
                                           uint_least32_t column = __builtin_COLUMN()) noexcept {
    source_location l;
    l.file_ = file;
    l.function_ = function;
    l.line_ = line;
    l.column_ = column;
    return l;
  }
  constexpr source_location() noexcept = default;
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
  uint_least32_t column_ = 0;
};

}  // namespace std
#endif
