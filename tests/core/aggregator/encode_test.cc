/*
 * Checks the two encoders of telemetry observations: one-line text forms and size-bounded binary
 * batches. A binary batch has a 16-byte header of length, count, host and timestamp, and then per
 * observation an 8-byte double, a type letter, a length byte and the name.
 * EncodeObservationsBinbuf encodes into a caller's buffer, stops at the first observation that
 * would pass the byte limit and reports how many it took, so callers loop over the rest. The
 * round-trip tests decode batches with the test decoder.
 */
#include "core/aggregator/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/fault/fault.h"
#include "decode.h"

namespace {

namespace agg = rza::core::aggregator;
using rza::core::telemetry::Observation;
using rza::core::ts::Ts;

Observation Obs(uint64_t host, std::string name, double v, char type, uint32_t ts = 0) {
  return Observation{host, std::move(name), v, static_cast<uint8_t>(type), Ts(ts), 0};
}

std::string Line(const Observation& o) {
  std::string out;
  agg::EncodeObservation(out, o);
  return out;
}

// A host of 0 is left out of the line, a 't' value is divided by 1000 with a "us" suffix (1500
// gives 1.5us, 1 gives 0.001us), large values are printed in full without an exponent, and NaN and
// infinities are spelled out.
TEST(EncodeObservation, TextLines) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    Observation o;
    const char* line;
  } cases[] = {
      {Obs(0, "divoz.status.x", 12.5, 'g'), "divoz.status.x 12.5 g"},
      {Obs(42, "divoz.status.y", 1000000, 'd'), "42 divoz.status.y 1000000 d"},
      {Obs(0, "agents.x.latency", 1500, 't'), "agents.x.latency 1.5us t"},
      {Obs(0, "a", 0.000001, 'c'), "a 0.000001 c"},
      {Obs(0, "a", 1e21, 'g'), "a 1000000000000000000000 g"},
      {Obs(0, "a", 123456789012345680000.0, 'g'), "a 123456789012345680000 g"},
      {Obs(0, "a", -0.0, 'g'), "a -0 g"},
      {Obs(0, "a", std::nan(""), 'g'), "a NaN g"},
      {Obs(0, "a", inf, 'd'), "a +Inf d"},
      {Obs(0, "a", -inf, 'c'), "a -Inf c"},
      {Obs(0, "a", 1, 't'), "a 0.001us t"},
      {Obs(18446744073709551615u, "a", 1, 'g'), "18446744073709551615 a 1 g"},
  };
  for (const auto& c : cases) EXPECT_EQ(Line(c.o), c.line);
}

TEST(EncodeObservation, UnknownTypeLetterIsAFault) {
  try {
    Line(Obs(0, "a", 1, 'x'));
    FAIL();
  } catch (const rza::core::fault::Fault& f) {
    // The letter is appended to the message with no separator.
    EXPECT_STREQ(f.what(), "unimplemented typex");
  }
}

TEST(EncodeObservationsBinbuf, GoldenBytes) {
  std::vector<Observation> obs = {Obs(0x0102030405060708, "a", 1, 'g', 0x11223344),
                                  Obs(0x0102030405060708, "bb", 1500, 't', 0x11223344),
                                  Obs(0x0102030405060708, "ccc", -2, 'd', 0x11223344)};
  std::string buf;
  // All three share host and timestamp, which the batch header holds once; the observations carry
  // only value, type and name.
  agg::BinBatch b = agg::EncodeObservationsBinbuf(obs, buf, agg::kStreamBatchLimit);
  EXPECT_EQ(b.count, 3u);
  const unsigned char want[] = {
      0x00, 0x34, 0x00, 0x03,                                            // 52 bytes, 3 observations
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,                    // host
      0x11, 0x22, 0x33, 0x44,                                            // timestamp
      0x3f, 0xf0, 0,    0,    0,    0,    0,    0,    'g', 1, 'a',       // 1.0
      0x40, 0x97, 0x70, 0,    0,    0,    0,    0,    't', 2, 'b', 'b',  // 1500.0, not divided
      0xc0, 0x00, 0,    0,    0,    0,    0,    0,    'd', 3, 'c', 'c', 'c'};  // -2.0
  // All multibyte fields are big-endian, and a timing value is stored as given, without the
  // division used in text lines.
  EXPECT_EQ(b.bytes, std::string(reinterpret_cast<const char*>(want), sizeof want));
}

// Observations of `name_len`-byte names: each takes 10 + name_len bytes.
std::vector<Observation> Sized(std::vector<size_t> name_lens) {
  std::vector<Observation> out;
  for (size_t n : name_lens) out.push_back(Obs(1, std::string(n, 'n'), 1, 'g', 2));
  return out;
}

TEST(EncodeObservationsBinbuf, SplitsAtTheCapacity) {
  std::string buf;
  // 16 + 3 * (10 + 154) = 508: exactly full.
  auto full = Sized({154, 154, 154, 1});
  agg::BinBatch b = agg::EncodeObservationsBinbuf(full, buf, agg::kDatagramBatchLimit);
  EXPECT_EQ(b.count, 3u);
  EXPECT_EQ(b.bytes.size(), 508u);

  // The second does not fit; the shorter third would, but the batch ends at the second.
  auto uneven = Sized({200, 100, 1});
  // 16 + 210 = 226; the second would bring it to 336, over 300, and encoding stops there instead
  // of skipping ahead to the third.
  b = agg::EncodeObservationsBinbuf(uneven, buf, 300);
  EXPECT_EQ(b.count, 1u);
  EXPECT_EQ(b.bytes.size(), 226u);

  auto none = Sized({255});
  // 16 + 265 = 281 is over 100, so not even the header is written.
  b = agg::EncodeObservationsBinbuf(none, buf, 100);
  EXPECT_EQ(b.count, 0u);
  EXPECT_TRUE(b.bytes.empty());
}

TEST(EncodeObservationsBinbuf, ThousandBytesLeaveInSeveralDatagramsThatDecode) {
  std::vector<Observation> obs;
  for (int i = 0; i < 40; ++i)
    obs.push_back(Obs(9, "divoz.status.metric" + std::to_string(i), i, 'g', 5));
  std::span<const Observation> rest(obs);
  std::string buf;
  size_t batches = 0, seen = 0;
  while (!rest.empty()) {
    agg::BinBatch b = agg::EncodeObservationsBinbuf(rest, buf, agg::kDatagramBatchLimit);
    // A zero count would leave rest unchanged and loop forever, so each round must take at least
    // one observation.
    ASSERT_GT(b.count, 0u);
    auto [dec, err] = rza::testing::aggregator::DecodeBatch(b.bytes, agg::kDatagramBatchLimit);
    ASSERT_FALSE(err) << err.text();
    for (size_t i = 0; i < dec.size(); ++i) {
      EXPECT_EQ(dec[i].name, obs[seen + i].Name);
      EXPECT_EQ(dec[i].value, obs[seen + i].Value);
    }
    seen += b.count;
    rest = rest.subspan(b.count);
    ++batches;
  }
  EXPECT_EQ(seen, obs.size());
  EXPECT_GE(batches, 3u);
}

TEST(EncodeObservationsBinbuf, NameLengthLimit) {
  std::string buf;
  auto ok = Sized({255});
  EXPECT_EQ(agg::EncodeObservationsBinbuf(ok, buf, agg::kStreamBatchLimit).count, 1u);
  // Index 25 is the 16-byte header plus the 8-byte value and the type letter, so it is the name's
  // length byte.
  EXPECT_EQ(static_cast<uint8_t>(buf[25]), 255);
  auto too_long = Sized({256});
  // A 256-byte name cannot be stored in the length byte, so it throws a Fault rather than being
  // truncated or skipped.
  EXPECT_THROW(agg::EncodeObservationsBinbuf(too_long, buf, agg::kStreamBatchLimit),
               rza::core::fault::Fault);
}

}  // namespace
