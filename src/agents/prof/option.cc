/*
 * Splits the option text at its one slash into a profile type, left unchecked, and an interval
 * read by the duration parser, and returns a Request or an error.
 */
#include "agents/prof/option.h"

#include <fmt/format.h>

#include "core/gofmt/gofmt.h"

namespace rza::agents::prof {

namespace {
constexpr char kNotTypeDuration[] = "prof: option '{}' isn't type/duration";
constexpr char kBadDuration[] = "prof: bad duration in option '{}': {}";
constexpr char kNotPositive[] = "interval must be positive";
}  // namespace

core::errors::Result<Request> ParseOption(std::string_view text) {
  const auto slash = text.find('/');
  // A second slash fails here, so "cpu/30s/x" never reaches the duration parser.
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos)
    return {{}, core::errors::New(fmt::format(kNotTypeDuration, text))};
  auto [ns, err] = core::gofmt::ParseDuration(text.substr(slash + 1));
  if (err) return {{}, core::errors::New(fmt::format(kBadDuration, text, err))};
  // Keeps interval_ns positive.
  if (ns <= 0) return {{}, core::errors::New(fmt::format(kBadDuration, text, kNotPositive))};
  return {Request{std::string(text.substr(0, slash)), ns}, {}};
}

}  // namespace rza::agents::prof
