#pragma once
// Reading the JSON answer of a request into a target, with the rules of a
// streaming JSON decoder: one value is read from the body and anything after
// it is ignored; a body without any value is the end-of-input error.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors/error.h"

namespace rza::api_client {

// The texts of the decoder's end-of-input errors.
inline constexpr std::string_view kErrEOF = "EOF";
inline constexpr std::string_view kErrUnexpectedEOF = "unexpected EOF";

// Receives the decoded JSON value; returns the error of a value of the wrong shape.
using Decoder = std::function<core::errors::Error(const nlohmann::json&)>;

// True when `body` holds only JSON white space.
bool OnlyWhiteSpace(std::string_view body);

// Reads the first JSON value of `body` (kErrEOF when there is none, kErrUnexpectedEOF
// when it is cut short, a syntax error otherwise).
core::errors::Result<nlohmann::json> ReadValue(std::string_view body);

// A target map of texts: null leaves it as it is; an object adds its entries,
// and a value that is not a text is an error (the other entries still land).
Decoder IntoMap(std::map<std::string, std::string>& target);

// As IntoMap for a target that starts as no map: an object creates it.
Decoder IntoOptionalMap(std::optional<std::map<std::string, std::string>>& target);

}  // namespace rza::api_client
