// libFuzzer target: random flags, limits and settings over any text.

#include <cstddef>
#include <cstdint>

#include "digest_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rza::core::digest::fuzzing::RunOne(data, size);
  return 0;
}
