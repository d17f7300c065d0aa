// Sending one sample as binary batches, against a client that records or
// fails, with the clock in the test's hand for the 60-second message limit.

#include "core/aggregator/binary_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/aggregator/encode.h"
#include "decode.h"
#include "support/fake_clock.h"
#include "support/fake_line_logger.h"

namespace {

namespace agg = rza::core::aggregator;
using namespace std::chrono_literals;
using rza::core::errors::Error;
using rza::core::telemetry::Sample;

// Client double: Write records each message unless fail is set, and reports the message size minus
// short_by so that a short write can be simulated, while resets counts Reset calls.
class RecordingClient final : public agg::Client {
 public:
  Error Close() override { return {}; }
  bool IsPacketOriented() override { return packet; }
  void Reset() override { ++resets; }
  rza::core::errors::Result<int64_t> Write(std::string_view m) override {
    if (fail) return {0, rza::core::errors::New("UnixClient.Write: cannot connect")};
    writes.emplace_back(m);
    return {static_cast<int64_t>(m.size()) - short_by, {}};
  }
  bool packet = false;
  bool fail = false;
  int64_t short_by = 0;
  int resets = 0;
  std::vector<std::string> writes;
};

// Each name becomes a gauge point of 1.5 keyed by that name, so a repeated name overwrites a
// single point; host and timestamp are fixed.
Sample Make(std::vector<std::string> names) {
  Sample s;
  s.Host = 3;
  s.Timestamp = rza::core::ts::Ts(1700000000);
  for (auto& n : names) s.Points[n] = {n, 1.5, 'g'};
  return s;
}

class BinarySenderTest : public ::testing::Test {
 protected:
  rza::testing::FakeClock clock;
  rza::testing::FakeLineLogger logger;
  RecordingClient client;
};

TEST_F(BinarySenderTest, EachBatchIsOneWriteAndDecodes) {
  agg::BinarySampleSender s(client, &logger, clock, agg::kDatagramBatchLimit);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("divoz.status.point" + std::to_string(100 + i));
  s.Send(Make(names));
  // 40 points of 31 bytes each (10 fixed bytes plus a 21-byte name) cannot fit under the datagram
  // limit in one batch, so they go out as several writes.
  ASSERT_GE(client.writes.size(), 3u);
  size_t seen = 0;
  for (const auto& w : client.writes) {
    EXPECT_LE(w.size(), agg::kDatagramBatchLimit);
    auto [obs, err] = rza::testing::aggregator::DecodeBatch(w, agg::kDatagramBatchLimit);
    ASSERT_FALSE(err) << err.text();
    // Names come back in order across the batches, so the batches split the sample without
    // reordering or losing points.
    for (const auto& o : obs) EXPECT_EQ(o.name, names[seen++]);
  }
  EXPECT_EQ(seen, names.size());
  EXPECT_TRUE(logger.Lines().empty());
}

TEST_F(BinarySenderTest, FailedWritesAreReportedOncePerMinuteAndNotRepeated) {
  agg::BinarySampleSender s(client, &logger, clock, agg::kStreamBatchLimit);
  client.fail = true;
  s.Send(Make({"a"}));
  s.Send(Make({"a"}));
  clock.Advance(60s);
  s.Send(Make({"a"}));  // exactly 60 s later: still within the limit
  // A batch fails on every send here, and each failure resets the client, including the failures
  // whose log lines are held back.
  EXPECT_EQ(client.resets, 3) << "every failed batch resets the client";
  // 27 bytes is the 16-byte batch header plus 10 fixed bytes and the 1-byte name; the line gives
  // the byte count returned and then the client's error text.
  EXPECT_EQ(logger.Lines(),
            std::vector<std::string>{"error sending gob (1 obs 27 bytes) to aggregator: sent 0 "
                                     "bytes- UnixClient.Write: cannot connect"});
  // One millisecond past the minute, the next failure logs a new line.
  clock.Advance(1ms);
  s.Send(Make({"a"}));
  EXPECT_EQ(logger.Lines().size(), 2u);

  // The recovered client records only the new sample's batch: nothing from the failed sends is
  // kept for a retry.
  client.fail = false;
  s.Send(Make({"b"}));
  EXPECT_EQ(client.writes.size(), 1u) << "failed batches are not sent again";
}

TEST_F(BinarySenderTest, AShortWriteCountsAsAFailure) {
  agg::BinarySampleSender s(client, &logger, clock, agg::kStreamBatchLimit);
  client.short_by = 1;
  s.Send(Make({"a"}));
  EXPECT_EQ(client.resets, 1);
  // 26 of 27 bytes were reported, with no error, which is printed as "<nil>".
  EXPECT_EQ(logger.Lines(),
            std::vector<std::string>{
                "error sending gob (1 obs 27 bytes) to aggregator: sent 26 bytes- <nil>"});
}

TEST_F(BinarySenderTest, APointWithAnOverlongNameIsLeftOutAndTheRestGo) {
  agg::BinarySampleSender s(client, &logger, clock, agg::kStreamBatchLimit);
  const std::string long_name = "divoz.status." + std::string(300, 'x');
  // 313 bytes is 13 for the prefix plus 300. The 256-byte "y" name is left out too, but the
  // once-a-minute limit holds back its log line.
  s.Send(Make({"a", long_name, "b", std::string(256, 'y')}));
  ASSERT_EQ(client.writes.size(), 1u);
  auto [obs, err] = rza::testing::aggregator::DecodeBatch(client.writes[0], agg::kStreamBatchLimit);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(obs.size(), 2u);
  EXPECT_EQ(obs[0].name, "a");
  EXPECT_EQ(obs[1].name, "b");
  ASSERT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(logger.Lines()[0],
            "point left out: name of 313 bytes is longer than 255: \"" + long_name + "\"");

  // The same limit as the send errors: nothing more within the minute.
  s.Send(Make({long_name}));
  // With writes failing and still within the minute, neither the overlong name nor the send error
  // adds a log line.
  client.fail = true;
  s.Send(Make({"a"}));
  EXPECT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(client.writes.size(), 1u) << "a sample of only overlong names sends nothing";
}

TEST_F(BinarySenderTest, WithoutALoggerNothingIsWritten) {
  // With a null logger, both an overlong name and a failed write are handled silently, and the
  // failed batch still resets the client.
  agg::BinarySampleSender s(client, nullptr, clock, agg::kStreamBatchLimit);
  client.fail = true;
  s.Send(Make({"a", std::string(300, 'x')}));
  EXPECT_EQ(client.resets, 1);
}

}  // namespace
