#pragma once
// A profile in the pprof format (profile.proto, gzip-compressed), the form
// every profile viewer reads. The receiving side has no copy of the agent's
// binary, so every address is resolved here to its function, source file
// and line, and the executable mappings of the process are listed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/errors/error.h"

namespace rza::agents::prof {

struct ValueType {
  std::string type;  // "samples", "cpu", "inuse_space", ...
  std::string unit;  // "count", "nanoseconds", "bytes"
};

struct Sample {
  std::vector<uintptr_t> stack;  // return addresses, innermost first
  std::vector<int64_t> values;   // one per sample type
};

struct Profile {
  std::vector<ValueType> sample_types;
  ValueType period_type;
  int64_t period = 0;
  int64_t time_nanos = 0;  // wall time of the start of the collection
  int64_t duration_nanos = 0;
  std::vector<Sample> samples;
};

// Encodes profiles into gzip-compressed profile.proto bytes. It keeps what
// it looked up (the process's modules, the symbols of every address seen),
// so a profile of addresses seen before costs no symbol lookups; the memory
// this holds is bounded by the code of the process. A change in the modules
// mapped starts it afresh.
class Encoder {
 public:
  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  core::errors::Result<std::string> Encode(const Profile& p);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// One profile with an encoder of its own.
core::errors::Result<std::string> Encode(const Profile& p);

}  // namespace rza::agents::prof
