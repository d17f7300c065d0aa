#include "core/base64/base64.h"

#include <gtest/gtest.h>

namespace {

// The test vectors of RFC 4648, section 10, and bytes above 0x7f.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\x01\x02\xfa", 4), "AAEC+g=="},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [in, want] : kCases) EXPECT_EQ(rza::core::base64::Encode(in), want) << in;
}

}  // namespace
