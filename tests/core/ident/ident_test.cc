#include "core/ident/ident.h"

#include <gtest/gtest.h>

#include <string>

using rza::core::ident::IDFromBytes;
using rza::core::ident::IDFromString;

namespace {

// Expected values from Python's hashlib: first 8 bytes of the MD5, big-endian.
TEST(Ident, FirstEightBytesOfMd5BigEndian) {
  EXPECT_EQ(IDFromString("abc"), 0x900150983CD24FB0ull);
  EXPECT_EQ(IDFromString(""), 0xD41D8CD98F00B204ull);
  EXPECT_EQ(IDFromString("login"), 0xD56B699830E77BA5ull);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);  // every byte value, NUL too
  EXPECT_EQ(IDFromBytes(all), 0xE2C865DB4162BED9ull);
  EXPECT_EQ(IDFromBytes("abc"), IDFromString("abc"));
}

}  // namespace
