/*
 * Flattens samples into observations and scrubs text into point-name components; both run on every
 * poll.
 */
#include "core/telemetry/telemetry.h"

#include "core/steady/steady.h"

namespace rza::core::telemetry {

RZA_STEADY std::vector<Observation> Sample::GetObservations() const {
  std::vector<Observation> out;
  out.reserve(Points.size());
  for (const auto& [key, sp] : Points) {
    out.push_back(Observation{Host, sp.Name, sp.Value, sp.Type, Timestamp, 0});
  }
  return out;
}

RZA_STEADY std::string ScrubMetricNameComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '?') {
      out += ch;
    } else if (ch >= 'A' && ch <= 'Z') {
      // ASCII upper case sits 32 below lower case: 'Q' (81) becomes 'q' (113).
      out += static_cast<char>(ch + 32);
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  return out;
}

}  // namespace rza::core::telemetry
