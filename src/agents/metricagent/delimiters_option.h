#pragma once
// The `tag-delimiters` option: the registry's value object over the
// digester's delimiters, so the digester needs no part of the option code.

#include <string>
#include <string_view>

#include "config/value.h"
#include "core/digest/settings.h"

namespace rza::agents::metricagent {

class DelimitersOption final : public config::Value {
 public:
  core::errors::Error Set(std::string_view v) override { return delimiters_.Set(v); }
  std::string String() const override { return delimiters_.String(); }

 private:
  core::digest::DelimitersFlag delimiters_;  // bound to the digester's process-wide setting
};

}  // namespace rza::agents::metricagent
