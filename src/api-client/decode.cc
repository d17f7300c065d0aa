#include "api-client/decode.h"

#include <sstream>

#include <fmt/format.h>

#include "core/http/answer.h"

namespace rza::api_client {

namespace {
using core::errors::Error;

Error Mismatch(const nlohmann::json& j, std::string_view into) {
  return core::errors::New(fmt::format("json: cannot unmarshal {} into value of type {}",
                                       core::http::JsonKindName(j), into));
}

// Merges the object's entries. As a streaming decoder does, a value that is
// not a text still creates its key (with the empty text), null included; the
// first value of another kind than text or null is the error.
Error MergeTexts(const nlohmann::json& j, std::map<std::string, std::string>& target) {
  Error first;
  for (const auto& [k, v] : j.items()) {
    if (v.is_string()) {
      target[k] = v.get<std::string>();
      continue;
    }
    target[k].clear();
    if (!v.is_null() && !first) first = Mismatch(v, "string");
  }
  return first;
}

// The library's message without its "[json.exception.<kind>.<id>] " head.
std::string_view WithoutId(std::string_view what) {
  auto close = what.find("] ");
  if (close != std::string_view::npos) what.remove_prefix(close + 2);
  return what;
}
}  // namespace

bool OnlyWhiteSpace(std::string_view body) {
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

core::errors::Result<nlohmann::json> ReadValue(std::string_view body) {
  if (OnlyWhiteSpace(body)) return {{}, core::errors::New(std::string(kErrEOF))};
  std::istringstream in{std::string(body)};
  nlohmann::json j;
  try {
    in >> j;  // stops after the first value; the rest of the body is ignored
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte > body.size()) return {{}, core::errors::New(std::string(kErrUnexpectedEOF))};
    return {{}, core::errors::New(fmt::format("json: {}", WithoutId(e.what())))};
  } catch (const nlohmann::json::exception& e) {
    // A well-formed value the document cannot hold, as a number past
    // double's range (1e400): an error like any other bad answer.
    return {{}, core::errors::New(fmt::format("json: {}", WithoutId(e.what())))};
  }
  return {std::move(j), {}};
}

Decoder IntoMap(std::map<std::string, std::string>& target) {
  return [&target](const nlohmann::json& j) -> Error {
    if (j.is_null()) return {};
    if (!j.is_object()) return Mismatch(j, "map of strings");
    return MergeTexts(j, target);
  };
}

Decoder IntoOptionalMap(std::optional<std::map<std::string, std::string>>& target) {
  return [&target](const nlohmann::json& j) -> Error {
    if (j.is_null()) return {};
    if (!j.is_object()) return Mismatch(j, "map of strings");
    if (!target) target.emplace();
    return MergeTexts(j, *target);
  };
}

}  // namespace rza::api_client
