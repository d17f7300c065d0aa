#pragma once
// Reading answers: what the API and Jolokia clients both ask of a response.

#include <nlohmann/json.hpp>

#include "core/http/transport.h"

namespace rza::core::http {

// A 3xx answer that a following client would chase (it names a Location).
// The transport never follows one; each client refuses it in its own words.
inline bool IsRedirect(const Response& r) {
  switch (r.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return r.Header("Location").has_value();
    default:
      return false;
  }
}

// The kind of a JSON value in words, for messages about answers of the
// wrong shape.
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

}  // namespace rza::core::http
