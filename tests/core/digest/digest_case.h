#pragma once
// Shared fixture of the digester tests: runs one case on a buffer of exactly
// the input's size, with the process settings restored afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/digest/digest.h"

namespace rza::core::digest::testing {

struct Case {
  std::uint32_t flags;
  std::int64_t limit;  // -1: the default limit
  std::string input;
  std::string digest;
  std::string verb;
  std::vector<Tag> tags;
  std::optional<std::string> comments;
  bool truncated;
};

// Keeps the process settings of one test and restores them after it.
class SettingsGuard {
 public:
  SettingsGuard() : saved_(CurrentSettings()) {}
  ~SettingsGuard() { MutableSettings() = saved_; }

 private:
  Settings saved_;
};

inline Result RunCase(const Case& c, std::vector<char>& buf,
                      std::span<const std::string> tagParams = {}) {
  SetMaxDigestLen(c.limit < 0 ? kMaxDigestLenDefault : c.limit);
  buf.assign(c.input.begin(), c.input.end());
  return Digest(std::span<char>(buf.data(), buf.size()), c.flags, tagParams);
}

}  // namespace rza::core::digest::testing

namespace rza::core::digest {
inline void PrintTo(const Tag& t, std::ostream* os) {
  *os << "{" << t.Name << "=" << t.Value << "}";
}
}  // namespace rza::core::digest
