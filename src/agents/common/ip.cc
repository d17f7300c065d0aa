#include "agents/common/ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

namespace rza::agents::common {

IP IP::V4(std::span<const uint8_t, 4> b) {
  IP ip;
  std::copy(b.begin(), b.end(), ip.bytes.begin());
  ip.size = 4;
  return ip;
}

IP IP::V6(std::span<const uint8_t, 16> b) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Ten zero bytes followed by 0xff 0xff mark an IPv4-mapped address, whose last 4 bytes are the
  // IPv4 one.
  if (std::equal(std::begin(kMapped), std::end(kMapped), b.begin())) return V4(b.subspan<12, 4>());
  IP ip;
  std::copy(b.begin(), b.end(), ip.bytes.begin());
  ip.size = 16;
  return ip;
}

std::optional<IP> GetIP(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  if (s.front() == '[') {
    // "[::1" is rejected here; "::1]" is not stripped and fails in inet_pton.
    if (s.back() != ']') return std::nullopt;
    s = s.substr(1, s.size() - 2);
  }
  // inet_pton reads a C string: an embedded NUL would hide what follows it.
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string text(s);
  uint8_t buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1)
    return IP::V4(std::span<const uint8_t, 4>(buf, 4));
  if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) return IP::V6(buf);
  return std::nullopt;
}

namespace {

std::string FormatV6(std::span<const uint8_t> b) {
  uint16_t g[8];
  for (size_t i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // The first longest run of at least two zero groups.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Jumps to the last group of the run, and the loop's ++i moves past it.
      i += best_len - 1;
      continue;
    }
    // No colon goes after "::", which already ends with one.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

}  // namespace

std::string FormatIP(const IP& ip) {
  std::span<const uint8_t> b = ip.Bytes();
  if (b.size() == 4) return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  if (b.size() == 16) return FormatV6(b);
  return "";
}

std::string GetIPStr(std::string_view s) {
  std::optional<IP> ip = GetIP(s);
  return ip ? FormatIP(*ip) : "";
}

}  // namespace rza::agents::common
