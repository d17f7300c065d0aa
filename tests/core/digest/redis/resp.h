#pragma once
// A reader for the Redis serialization protocol (RESP2), enough to take apart
// a server's COMMAND answer in tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"

namespace rza::testing::redis {

struct Resp {
  enum class Kind { kSimple, kError, kInteger, kBulk, kNil, kArray };
  Kind kind = Kind::kNil;
  std::string text;  // kSimple, kError, kBulk
  int64_t integer = 0;
  std::vector<Resp> items;  // kArray
};

// Reads exactly one value that spans the whole input.
core::errors::Result<Resp> ParseResp(std::string_view in);

}  // namespace rza::testing::redis
