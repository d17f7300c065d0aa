// The primitive readers: byte counts, values, end of input, and the opcode names.

#include "agents/proto/divoz/read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/proto/divoz/opcodes.h"
#include "support.h"

namespace rza::agents::proto::divoz {
namespace {

using testing::Body;
using ::testing::ElementsAre;
using ::testing::Pair;

// Copies the text view into a std::string so EXPECT_EQ compares and prints it as text.
std::string Text(Bytes b) { return std::string(AsText(b)); }

TEST(ReadTest, ShortAndInt) {
  // Values are read big-endian: 0xff 0xfe gives 0xfffe, and four bytes give 0xfffe0001 as a signed
  // int.
  std::vector<uint8_t> b = {0xff, 0xfe, 0x00, 0x01, 0x09};
  auto s = readShort(b);
  EXPECT_EQ(s.value, 0xfffe);
  EXPECT_EQ(s.n, 2u);
  EXPECT_FALSE(s.err);
  auto i = readInt(b);
  EXPECT_EQ(i.value, static_cast<int32_t>(0xfffe0001u));  // two's complement
  EXPECT_EQ(i.n, 4u);

  std::vector<uint8_t> one = {1}, three = {1, 2, 3};
  // Too few bytes gives errEOF with n = 0: nothing is consumed.
  EXPECT_EQ(readShort(one).err, errEOF);
  EXPECT_EQ(readShort(one).n, 0u);
  EXPECT_EQ(readInt(three).err, errEOF);
  EXPECT_EQ(readInt(three).err.text(), "EOF");
}

TEST(ReadTest, StringsCountTheirLength) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    bool ok;
    size_t n;
    std::string value;
  };
  const std::string big(65535, 'x');
  // A string is a 2-byte length and then the bytes, and n counts both. "abc" gives 2 + 3 = 5 and
  // leaves the trailing "zz" unread; 65535 bytes, the most a short length can hold, gives 65537.
  // readShortBytes must agree on every case.
  const std::vector<Case> cases = {
      {"empty string", Body().Str(""), true, 2, ""},
      {"text and more", Body().Str("abc").Raw("zz"), true, 5, "abc"},
      {"longest", Body().Str(big), true, 65537, big},
      {"one byte short", Body().Short(4).Raw("abc"), false, 0, ""},
      {"no length", Body().Raw("a"), false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = readString(c.body);
    EXPECT_EQ(!s.err, c.ok);
    EXPECT_EQ(s.n, c.n);
    EXPECT_EQ(std::string(s.value), c.value);
    auto sb = readShortBytes(c.body);
    EXPECT_EQ(sb.n, c.n);
    EXPECT_EQ(Text(sb.value), c.value);
  }
}

TEST(ReadTest, LongStringRefusesNullButBytesTakesIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    bool long_ok;
    bool bytes_ok;
    size_t n;  // consumed by readBytes
    std::string value;
  };
  // A long string has a signed 4-byte length. For a negative length, readBytes returns null as
  // empty and consumes only the 4 length bytes, while readLongString refuses it.
  const std::vector<Case> cases = {
      {"null", Body().Int(-1).Raw("tail"), false, true, 4, ""},
      {"most negative", Body().Int(INT32_MIN), false, true, 4, ""},
      {"zero", Body().Int(0), true, true, 4, ""},
      {"value", Body().Long("abc").Raw("!"), true, true, 7, "abc"},
      {"short by one", Body().Int(4).Raw("abc"), false, false, 0, ""},
      // n + 4 would wrap a 32-bit sum.
      {"huge length", Body().Int(INT32_MAX).Raw("abc"), false, false, 0, ""},
      {"no length", Body().Raw("abc"), false, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = readLongString(c.body);
    EXPECT_EQ(!l.err, c.long_ok);
    // Every long-string failure is errEOF with nothing consumed.
    if (l.err) {
      EXPECT_EQ(l.err, errEOF);
      EXPECT_EQ(l.n, 0u);
    }
    auto b = readBytes(c.body);
    EXPECT_EQ(!b.err, c.bytes_ok);
    EXPECT_EQ(b.n, c.n);
    EXPECT_EQ(Text(b.value), c.value);
  }
}

TEST(ReadTest, StringMap) {
  const std::vector<uint8_t> e = Body().Short(0);
  auto empty = readStringMap(e);
  EXPECT_FALSE(empty.err);
  EXPECT_TRUE(empty.value.empty());
  EXPECT_EQ(empty.n, 2u);

  const std::vector<uint8_t> d =
      Body().Short(3).Str("a").Str("1").Str("b").Str("2").Str("a").Str("3");
  auto dup = readStringMap(d);
  EXPECT_FALSE(dup.err);
  EXPECT_THAT(dup.value, ElementsAre(Pair("a", "3"), Pair("b", "2")));
  EXPECT_EQ(dup.n, 2u + 3 * 6);

  const std::vector<uint8_t> c = Body().Short(2).Str("k").Str("v").Str("k2");
  // The last pair lacks its value, so the whole read fails: no partial map is returned and nothing
  // is consumed.
  auto cut = readStringMap(c);
  EXPECT_EQ(cut.err, errEOF);
  EXPECT_TRUE(cut.value.empty());
  EXPECT_EQ(cut.n, 0u);
}

TEST(OpcodeTest, NamesAndHandlers) {
  EXPECT_EQ(opcodeString(0x00), "ERROR");
  EXPECT_EQ(opcodeString(0x07), "QUERY");
  EXPECT_EQ(opcodeString(0x10), "AUTH_SUCCESS");
  // REGISTER, EVENT and BATCH have rows with names but no handlers.
  for (opcodeType op : {0x0B, 0x0C, 0x0D}) {
    const auto& row = opcodes.at(op);
    EXPECT_EQ(row.procReq, nullptr);
    EXPECT_EQ(row.procRsp, nullptr);
  }
  EXPECT_EQ(opcodeString(0x0B), "REGISTER");
  EXPECT_EQ(opcodeString(0x0C), "EVENT");
  EXPECT_EQ(opcodeString(0x0D), "BATCH");
  // The gap at 0x04 and any code above 0x10 are named "unknown".
  EXPECT_EQ(opcodeString(0x04), "unknown");
  EXPECT_EQ(opcodeString(0x11), "unknown");
  EXPECT_EQ(opcodeString(0xff), "unknown");
  EXPECT_EQ(opcodes.size(), 16u);
  // No row has both handlers. A request handler appears only on a request row, and a response
  // handler only on a non-request row.
  for (const auto& [op, row] : opcodes) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.procReq && row.procRsp);
    if (row.procReq) {
      EXPECT_TRUE(row.isRequest);
    }
    if (row.procRsp) {
      EXPECT_FALSE(row.isRequest);
    }
  }
  EXPECT_EQ(errCorruptFrame.text(), "corrupt frame");
  EXPECT_EQ(errInvalidPayload.text(), "invalid payload");
}

}  // namespace
}  // namespace rza::agents::proto::divoz
