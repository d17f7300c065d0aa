/*
 * Parses version strings into a normal form and orders them. New and NewGeneric split the text on
 * dots, check each part with ParsePart and rebuild the text with Normal, so a stored Version has
 * no signs or leading zeros. Padded parses that text again into fixed-width digit groups. Compare
 * then orders two versions by comparing their padded strings as plain text.
 */
#include "core/version/version.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/strings/split.h"

namespace rza::core::version {

namespace {

constexpr int kMaxPart = 9999;

errors::Error Invalid(std::string_view s) {
  return errors::New("invalid version string '" + std::string(s) + "'");
}

// A decimal integer with an optional sign and nothing else, 0 to 9999.
std::optional<int> ParsePart(std::string_view p) {
  // A sign is accepted only so that "-0" can pass as 0; "+12" gives 12, and "-3" becomes -3 and is
  // refused below.
  bool neg = false;
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
    neg = p[0] == '-';
    p.remove_prefix(1);
  }
  // A part that is empty or only a sign is refused, so "1..2" fails.
  if (p.empty()) return std::nullopt;
  int v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    // Saturate: every value above kMaxPart is refused alike.
    v = std::min(v * 10 + (c - '0'), kMaxPart + 1);
  }
  if (neg) v = -v;
  if (v < 0 || v > kMaxPart) return std::nullopt;
  return v;
}

Version Normal(const std::array<int, 3>& v) {
  return Version(fmt::format("{}.{}.{}", v[0], v[1], v[2]));
}

std::string_view LeadingDigits(std::string_view p) {
  size_t n = 0;
  while (n < p.size() && p[n] >= '0' && p[n] <= '9') ++n;
  return p.substr(0, n);
}

}  // namespace

errors::Result<Version> New(std::string_view s) {
  std::vector<std::string_view> parts = strings::Split(s, ".");
  if (parts.size() != 3) return {{}, Invalid(s)};
  std::array<int, 3> v{};
  for (size_t i = 0; i < 3; ++i) {
    std::optional<int> n = ParsePart(parts[i]);
    if (!n) return {{}, Invalid(s)};
    v[i] = *n;
  }
  return {Normal(v), {}};
}

errors::Result<Version> NewGeneric(std::string_view s) {
  std::vector<std::string_view> parts = strings::Split(s, ".");
  if (parts.size() < 2) return {{}, Invalid(s)};
  // For "5.4-rc1", the parts are ["5", "4-rc1"] and the last is cut to "4". For "5.rc1", the last
  // part becomes "" and ParsePart refuses it.
  if (parts.size() > 3) parts.resize(3);
  parts.back() = LeadingDigits(parts.back());
  std::array<int, 3> v{};
  for (size_t i = 0; i < parts.size(); ++i) {
    std::optional<int> n = ParsePart(parts[i]);
    if (!n) return {{}, Invalid(s)};
    v[i] = *n;
  }
  return {Normal(v), {}};
}

errors::Error Version::Set(std::string_view s) {
  auto [v, err] = New(s);
  if (err) return err;
  *this = std::move(v);
  return {};
}

std::string Version::Padded(int width) const {
  if (width < 1) width = 4;
  // The parts that parse, in order; the first that does not and all after
  // it count as 0.
  std::array<int, 3> v{};
  std::vector<std::string_view> parts = strings::Split(text_, ".");
  for (size_t i = 0; i < 3 && i < parts.size(); ++i) {
    std::optional<int> n = ParsePart(parts[i]);
    if (!n) break;
    v[i] = *n;
  }
  return fmt::format("{:0{}d}.{:0{}d}.{:0{}d}", v[0], width, v[1], width, v[2], width);
}

int Compare(const Version& a, const Version& b) {
  // Text order equals numeric order because every parsed part fits in four digits: "3.9.0" gives
  // "0003.0009.0000", which sorts below "0003.0010.0000".
  int c = a.Padded().compare(b.Padded());
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

}  // namespace rza::core::version
