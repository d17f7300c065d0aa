#pragma once
// The value object behind every option: parses a text into the option's
// variable and prints it back.

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::config {

class Value {
 public:
  virtual ~Value() = default;
  // Parses `s` and stores it; on error the stored value is left unchanged.
  virtual core::errors::Error Set(std::string_view s) = 0;
  // The current value as text.
  virtual std::string String() const = 0;
  // Boolean options may be given on the command line without a value.
  virtual bool IsBool() const { return false; }
};

}  // namespace rza::config
