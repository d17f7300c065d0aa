#pragma once
// The kind of a JSON value in words, for messages about answers of the
// wrong shape.

#include <nlohmann/json.hpp>

namespace rza::agents::metricagent {

inline const char* JsonKindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    default:
      return "number";
  }
}

}  // namespace rza::agents::metricagent
