#pragma once
// One fuzz input for the digester, shared by the libFuzzer target and the
// seeded mutation test. Layout: flags (2 bytes, little-endian), limit (1
// byte: 0 = the default, else the byte times 3), options (1 byte), then the
// query text. The text goes into a heap buffer of exactly its size, so a
// write or read past the end is caught by AddressSanitizer; bytes past the
// limit plus look-ahead must come back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/divoz/divoz.h"

namespace rza::core::digest::fuzzing {

inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "digest fuzz: %s\n", what);
    std::abort();
  }
}

inline void RunOne(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const std::uint32_t flags = data[0] | (static_cast<std::uint32_t>(data[1]) << 8);
  const std::int64_t limit = data[2] == 0 ? kMaxDigestLenDefault : std::int64_t{data[2]} * 3;
  const std::uint8_t opts = data[3];
  const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

  Settings& s = MutableSettings();
  s.maxDigestLen = limit;
  s.digestingStopwords.clear();
  s.collapsibleIdPrefix.clear();
  if (opts & 0x1) s.digestingStopwords = {{"union", true}, {"limit", true}};
  if (opts & 0x2) s.collapsibleIdPrefix = {"tmp_", "Q"};
  std::vector<std::string> tagParams;
  if (opts & 0x4) tagParams.push_back(":,");

  const std::size_t n = text.size();
  std::unique_ptr<char[]> buf(new char[n]);
  if (n > 0) std::memcpy(buf.get(), text.data(), n);
  std::span<char> query(buf.get(), n);
  Result r = (opts & 0x8)    ? divoz::CustomDigest(query, flags, tagParams)
             : (opts & 0x10) ? DigestWithoutStripRegexps(query, flags, tagParams)
                             : Digest(query, flags, tagParams);

  const std::size_t region = std::min<std::size_t>(n, static_cast<std::size_t>(limit) + 63);
  Require(r.digest.data() == buf.get() || n == 0, "digest is not a prefix of the buffer");
  Require(r.digest.size() <= n, "digest longer than the input");
  Require(r.digest.size() <= region, "digest longer than limit plus look-ahead");
  Require(std::memcmp(buf.get() + region, text.data() + region, n - region) == 0,
          "write past limit plus look-ahead");
  if (r.comments) {
    Require(r.comments->starts_with("/* ") && r.comments->ends_with("*/"), "comment framing");
  }

  auto extracted = ExtractComments(text);
  if (extracted) Require(extracted->starts_with("/* "), "extracted comment framing");
  // The extraction may skip the pass for a text without a comment opener;
  // the full pass must then find no comment either.
  std::string copy(text);
  Require(
      DigestWithoutStripRegexps(std::span<char>(copy.data(), copy.size()), kKeepComments | kDivoz)
              .comments == extracted,
      "extracted comments differ from the full pass");
}

}  // namespace rza::core::digest::fuzzing
