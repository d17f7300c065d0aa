/*
 * Checks the decoders against hand-built inputs. A two-observation binary batch is read whole,
 * broken one malformation at a time, and fed to BatchStream a byte at a time. Text datagrams are
 * checked both ways: the line forms the encoder writes are accepted and the ones it never writes
 * are refused.
 */
#include "decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace rza::testing::aggregator;

// a=1 (g), bb=2 (d); host 42, ts 7. Bytes written out by hand from the table.
std::string Batch() {
  // Size: 16 header bytes, plus 8+1+1+1 for "a" and 8+1+1+2 for "bb": 16 + 11 + 12 = 39, the 0x27
  // in the length field.
  std::string b;
  b += std::string("\x00\x27\x00\x02", 4);                  // 39 bytes, 2 observations
  b += std::string("\x00\x00\x00\x00\x00\x00\x00\x2a", 8);  // host 42
  b += std::string("\x00\x00\x00\x07", 4);                  // ts 7
  // 3FF0000000000000 and 4000000000000000 are the IEEE 754 bit patterns of 1.0 and 2.0.
  b += std::string("\x3f\xf0\x00\x00\x00\x00\x00\x00", 8) + "g" + '\x01' + "a";
  b += std::string("\x40\x00\x00\x00\x00\x00\x00\x00", 8) + "d" + '\x02' + "bb";
  return b;
}

TEST(DecodeBatch, ReadsTheTable) {
  auto [obs, err] = DecodeBatch(Batch(), kDatagramLimit);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(obs.size(), 2u);
  EXPECT_EQ(obs[0].host, 42u);
  EXPECT_EQ(obs[0].ts, 7u);
  EXPECT_EQ(obs[0].name, "a");
  EXPECT_EQ(obs[0].value, 1.0);
  EXPECT_EQ(obs[0].type, 'g');
  EXPECT_EQ(obs[1].name, "bb");
  EXPECT_EQ(obs[1].value, 2.0);
  EXPECT_EQ(Format(obs[1]), "host=42 ts=7 type=d name=bb value=2");
}

TEST(DecodeBatch, RejectsEveryMalformation) {
  // Offsets used below: byte 24 is the first type letter (16 header bytes + 8 value bytes) and
  // byte 25 its name length; 0x30 asks for 48 name bytes where 13 follow. A count of 3 runs past
  // the end, a count of 1 leaves 12 bytes over, "count zero" is a valid 16-byte header alone, and
  // a limit of 38 is one below the batch's size.
  const std::string good = Batch();
  struct Case {
    const char* what;
    std::string bytes;
    size_t limit = kDatagramLimit;
  } cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 15)},
      {"missing last byte", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"count too high", good.substr(0, 2) + std::string("\x00\x03", 2) + good.substr(4)},
      {"count too low", good.substr(0, 2) + std::string("\x00\x01", 2) + good.substr(4)},
      {"count zero", std::string("\x00\x10\x00\x00", 4) + good.substr(4, 12)},
      {"unknown type", good.substr(0, 24) + "x" + good.substr(25)},
      {"name length past the end", good.substr(0, 25) + '\x30' + good.substr(26)},
      {"empty name", good.substr(0, 25) + '\x00' + good.substr(26)},
      {"over the limit", good, 38},
  };
  for (const auto& c : cases) {
    auto [obs, err] = DecodeBatch(c.bytes, c.limit);
    EXPECT_TRUE(err) << c.what;
  }
}

TEST(BatchStream, SplitsBatchesAcrossReadsAndFlagsATruncatedEnd) {
  std::string two = Batch() + Batch();
  BatchStream s;
  std::vector<Observation> obs;
  std::vector<std::string> batches;
  // One byte per Feed means each batch completes only on its last byte, so every partial state of
  // the buffer is passed through; both batches still decode, 4 observations in all.
  for (char ch : two) ASSERT_FALSE(s.Feed(std::string_view(&ch, 1), obs, batches));
  EXPECT_EQ(obs.size(), 4u);
  EXPECT_EQ(batches.size(), 2u);
  EXPECT_FALSE(s.End());

  // 20 bytes is past the length field but short of the 39 the batch claims, so Feed waits without
  // error and End reports the leftover.
  ASSERT_FALSE(s.Feed(Batch().substr(0, 20), obs, batches));
  EXPECT_TRUE(s.End());

  BatchStream bad;
  // Length 5 is under the 16-byte header and fails as soon as both length bytes arrive.
  EXPECT_TRUE(bad.Feed(std::string("\x00\x05", 2), obs, batches)) << "length below the header";
}

TEST(DecodeTextDatagram, ReadsLinesWithAndWithoutHost) {
  // A line with a host, one without, and a timer parsed with its us suffix removed; "1000000" is
  // the shortest positional text of 1e6.
  auto [obs, err] = DecodeTextDatagram(
      "divoz.status.x 12.5 g\n42 divoz.status.y 1000000 d\nagents.x.latency 1.5us t");
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(obs.size(), 3u);
  EXPECT_FALSE(obs[0].host);
  EXPECT_EQ(obs[0].value, 12.5);
  EXPECT_EQ(obs[1].host, 42u);
  EXPECT_EQ(obs[1].value, 1e6);
  EXPECT_EQ(obs[2].type, 't');
  EXPECT_EQ(obs[2].value, 1.5);
  // value_text keeps the suffix, and the absent host and timestamp print as 0 and "-".
  EXPECT_EQ(Format(obs[2]), "host=0 ts=- type=t name=agents.x.latency value=1.5us");

  auto [probe, perr] = DecodeTextDatagram("");
  EXPECT_FALSE(perr);
  EXPECT_TRUE(probe.empty());

  // Go's spellings of NaN and the infinities take their own path; "-0" reads back unchanged and
  // keeps its sign bit, and 0.000001 stays positional.
  auto [special, serr] = DecodeTextDatagram("a NaN g\nb +Inf g\nc -Inf g\nd -0 g\ne 0.000001 c\n");
  ASSERT_FALSE(serr) << serr.text();
  EXPECT_TRUE(std::isnan(special[0].value));
  EXPECT_TRUE(std::signbit(special[3].value));
}

TEST(DecodeTextDatagram, RejectsWhatTheEncoderNeverWrites) {
  for (const char* d : {
           "x 1e+06 g",       // exponent form
           "x 1.50 g",        // not the shortest form
           "x 01 g",          // leading zero
           "x 1 q",           // unknown type letter
           "x 1 gg",          // type of two letters
           "x 1500 t",        // timer without us
           "x 1.5us g",       // us on a gauge
           "0 x 1 g",         // host 0 is never written
           "x  1 g",          // empty field
           "x 1 g\n\ny 2 g",  // empty line
           "x 1 g\n\n",       // empty last line
           "h x 1 g",         // host not a number
           "a b c d e",       // five fields
           "x inf g",         // C's infinity, not Go's
       }) {
    // Each input must fail somewhere on the text path: field count, an empty field, host digits,
    // the type letter, the timer suffix or the float round trip.
    auto [obs, err] = DecodeTextDatagram(d);
    EXPECT_TRUE(err) << d;
  }
}

}  // namespace
