// The capture handle on capture files: how loops end, faults from the
// callback, filters, and the handle's errors.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/proto/pcap/pcap.h"
#include "core/fault/fault.h"
#include "expected.h"

namespace rza::agents::proto::pcap {
namespace {

using pkt::TcpPacket;
using testing::ReadExpected;
using testing::TestData;

// lo.pcap: every frame a TCP segment over 127.0.0.1 (port 47311) or ::1 (47312).
class OfflineTest : public ::testing::TestWithParam<Handler> {
 protected:
  void SetUp() override {
    total_ = ReadExpected("lo").size();
    // More than 10 frames are needed so that stopping at frame 3, or after a count of 5, still
    // leaves frames for a later loop.
    ASSERT_GT(total_, 10u);
    cap_.FileName = TestData("lo.pcap");
    ASSERT_FALSE(cap_.OpenOffline());
  }
  size_t total_ = 0;
  Pcap cap_;
  // calls_ counts callback calls across all loops of one test.
  int calls_ = 0;
};

TEST_P(OfflineTest, CallbackReturningTrueEndsTheLoopAfterThatFrame) {
  // The callback returns true on its third call: the loop ends as kBroken, with exactly 3 frames
  // counted.
  cap_.SetLoopCallback([this](TcpPacket&) { return ++calls_ == 3; });
  auto [end, err] = cap_.Loop(-1, GetParam());
  ASSERT_FALSE(err);
  EXPECT_EQ(end, LoopEnd::kBroken);
  EXPECT_EQ(cap_.PktCnt(), 3u);
  // The next loop goes on from the following frame to the end.
  auto [end2, err2] = cap_.Loop(-1, GetParam());
  ASSERT_FALSE(err2);
  EXPECT_EQ(end2, LoopEnd::kDone);
  EXPECT_EQ(cap_.PktCnt(), total_);
  EXPECT_EQ(calls_, static_cast<int>(total_));
}

TEST_P(OfflineTest, FaultFromTheCallbackIsRaisedAfterTheLoop) {
  // The fault raised on the second frame stops the loop at that frame (calls_ 2, PktCnt 2). The
  // same Fault, with its message and a non-empty stack, comes out of Loop.
  cap_.SetLoopCallback([this](TcpPacket&) -> bool {
    if (++calls_ == 2) core::fault::Raise("callback failed");
    return false;
  });
  try {
    (void)cap_.Loop(-1, GetParam());
    FAIL() << "the fault was lost";
  } catch (const core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "callback failed");
    EXPECT_FALSE(f.stack().empty());
  }
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(cap_.PktCnt(), 2u);
  // The handle stays usable and the fault is not raised twice.
  auto [end, err] = cap_.Loop(-1, GetParam());
  ASSERT_FALSE(err);
  EXPECT_EQ(end, LoopEnd::kDone);
  EXPECT_EQ(calls_, static_cast<int>(total_));
}

TEST_P(OfflineTest, AnyExceptionKeepsItsType) {
  // An exception of any type passes through unchanged. Loop stops at frame 1, and a following
  // NextEx reads frame 2 and throws too.
  cap_.SetLoopCallback([](TcpPacket&) -> bool { throw std::out_of_range("index 7"); });
  EXPECT_THROW((void)cap_.Loop(-1, GetParam()), std::out_of_range);
  EXPECT_EQ(cap_.PktCnt(), 1u);
  EXPECT_THROW((void)cap_.NextEx(GetParam()), std::out_of_range);
  EXPECT_EQ(cap_.PktCnt(), 2u);
}

TEST_P(OfflineTest, StopInNextExLeavesNoBreakForTheNextLoop) {
  // The callback returns true on the single frame that NextEx reads. The Loop that follows must
  // not treat that as a pending break, so it runs to kDone.
  cap_.SetLoopCallback([this](TcpPacket&) { return ++calls_ == 1; });
  auto [next, err] = cap_.NextEx(GetParam());
  ASSERT_FALSE(err);
  EXPECT_EQ(next, Next::kFrame);
  auto [end, err2] = cap_.Loop(-1, GetParam());
  ASSERT_FALSE(err2);
  EXPECT_EQ(end, LoopEnd::kDone);
  EXPECT_EQ(calls_, static_cast<int>(total_));
  EXPECT_EQ(cap_.NextEx(GetParam()).value, Next::kEnd);
}

TEST_P(OfflineTest, CountLimitsTheLoop) {
  // ++calls_ < 0 is never true, so only the count of 5 ends this loop, which gives kDone rather
  // than kBroken.
  cap_.SetLoopCallback([this](TcpPacket&) { return ++calls_ < 0; });
  auto [end, err] = cap_.Loop(5, GetParam());
  ASSERT_FALSE(err);
  EXPECT_EQ(end, LoopEnd::kDone);
  EXPECT_EQ(cap_.PktCnt(), 5u);
}

TEST_P(OfflineTest, CloseFromInsideTheCallbackIsAFault) {
  // Close inside the callback makes Loop throw a Fault after the first frame and leaves the handle
  // open. Only the later Close, outside the loop, makes DatalinkType read -1.
  cap_.SetLoopCallback([this](TcpPacket&) {
    cap_.Close();
    return false;
  });
  EXPECT_THROW((void)cap_.Loop(-1, GetParam()), core::fault::Fault);
  EXPECT_EQ(cap_.PktCnt(), 1u);
  EXPECT_EQ(cap_.DatalinkType(), pkt::kLinkEthernet);  // still open
  cap_.Close();
  EXPECT_EQ(cap_.DatalinkType(), -1);
}

INSTANTIATE_TEST_SUITE_P(Handlers, OfflineTest,
                         ::testing::Values(Handler::kAllocless, Handler::kAllocating),
                         [](const auto& info) {
                           return info.param == Handler::kAllocless ? "Allocless" : "Allocating";
                         });

size_t CountPort(const std::string& capture, const std::string& port) {
  size_t n = 0;
  // A row counts when the port is its source or its destination; the bool adds as 0 or 1, and rows
  // of every status are counted.
  for (const auto& r : ReadExpected(capture)) n += r.sport() == port || r.dport() == port;
  return n;
}

// An empty list lets every frame through. The two one-way filters, joined with or, must pass
// exactly the frames that have 47311 on either side.
TEST(FiltersTest, FiltersAreJoinedWithOr) {
  struct Case {
    std::vector<std::string> filters;
    size_t want;
  } cases[] = {
      {{}, ReadExpected("lo").size()},
      {{"tcp port 47312"}, CountPort("lo", "47312")},
      {{"src port 47311", "dst port 47311"}, CountPort("lo", "47311")},
  };
  for (const Case& c : cases) {
    Pcap cap;
    cap.FileName = TestData("lo.pcap");
    cap.Filters = c.filters;
    ASSERT_FALSE(cap.OpenOffline());
    ASSERT_FALSE(cap.ApplyFilters());
    cap.SetLoopCallback([](TcpPacket&) { return false; });
    ASSERT_FALSE(cap.Loop(-1, Handler::kAllocless).err);
    // This guards against a case passing only because both counts are zero.
    EXPECT_GT(c.want, 0u);
    EXPECT_EQ(cap.PktCnt(), c.want);
  }
}

TEST(PcapTest, ErrorsOfTheHandle) {
  Pcap cap;
  cap.SetLoopCallback([](TcpPacket&) { return false; });
  // Before any open, Loop, NextEx, Snapshot and ApplyFilters all return kErrNotOpen, DatalinkType
  // returns -1, and BreakLoop has no effect.
  EXPECT_EQ(cap.Loop(-1, Handler::kAllocless).err.text(), kErrNotOpen);
  EXPECT_EQ(cap.NextEx(Handler::kAllocless).err.text(), kErrNotOpen);
  EXPECT_EQ(cap.Snapshot().err.text(), kErrNotOpen);
  EXPECT_EQ(cap.DatalinkType(), -1);
  cap.BreakLoop();  // nothing to break
  cap.Filters = {"tcp"};
  EXPECT_EQ(cap.ApplyFilters().text(), kErrNotOpen);

  cap.FileName = TestData("no-such.pcap");
  const auto missing = cap.OpenOffline();
  // An error from libpcap starts with the failing call's name; rfind with position 0 tests that
  // prefix.
  EXPECT_EQ(missing.text().rfind("pcap_open_offline: ", 0), 0u) << missing.text();

  cap.FileName = TestData("any_sll.pcap");
  ASSERT_FALSE(cap.OpenOffline());
  EXPECT_EQ(cap.DatalinkType(), pkt::kLinkLinuxSll);
  // A second open without a Close is refused, and the first handle stays in use.
  EXPECT_EQ(cap.OpenOffline().text(), kErrAlreadyOpen);
  EXPECT_GT(cap.Snapshot().value, 0);
  // A capture file has one link type.
  EXPECT_EQ(cap.SetDatalink(pkt::kLinkLinuxSll).text(), "<nil>");
  EXPECT_EQ(cap.SetDatalink(pkt::kLinkEthernet).text().rfind("pcap_set_datalink: ", 0), 0u);
  EXPECT_EQ(cap.DatalinkType(), pkt::kLinkLinuxSll);
  cap.Filters = {"tcp port"};
  // "tcp port" has no number after it, so pcap_compile rejects it.
  EXPECT_EQ(cap.ApplyFilters().text().rfind("pcap_compile: ", 0), 0u);
  // Close is called twice and BreakLoop after closing; the test expects none of these calls to
  // fail.
  cap.Close();
  cap.Close();
  cap.BreakLoop();
}

TEST(PcapTest, LoopWithoutCallbackIsAFault) {
  Pcap cap;
  cap.FileName = TestData("lo.pcap");
  ASSERT_FALSE(cap.OpenOffline());
  // Without a callback, Loop throws a Fault before it counts a single frame.
  EXPECT_THROW((void)cap.Loop(-1, Handler::kAllocless), core::fault::Fault);
  EXPECT_EQ(cap.PktCnt(), 0u);
}

TEST(PcapTest, HandlersAreLibpcapHandlers) {
  // Called as libpcap would, with the handle as user data.
  Pcap cap;
  cap.FileName = TestData("crafted_null.pcap");
  ASSERT_FALSE(cap.OpenOffline());
  std::string payload;
  cap.SetLoopCallback([&](TcpPacket& p) {
    payload.assign(p.Payload.begin(), p.Payload.end());
    return false;
  });
  const uint8_t frame[] = {2,  0, 0, 0, 0x45, 0,    0, 43, 0, 0, 0, 0, 64,  6,   0,  0,
                           10, 0, 0, 1, 10,   0,    0, 2,  0, 1, 0, 2, 0,   0,   0,  1,
                           0,  0, 0, 2, 0x50, 0x18, 0, 0,  0, 0, 0, 0, 'h', 'e', 'y'};
  pcap_pkthdr h{};
  h.caplen = h.len = sizeof frame;
  // The handle goes in as libpcap's user pointer, just as pcap_loop would pass it. The first call
  // gets a complete frame and hands its payload to the callback.
  getCallbackLoopAllocless()(reinterpret_cast<u_char*>(&cap), &h, frame);
  EXPECT_EQ(payload, "hey");
  // A len larger than caplen marks the frame as cut short. The allocating handler counts that as
  // kUnknown and the allocless one as kShort; with the first good frame, PktCnt reaches 3.
  h.len = sizeof frame + 1;
  getCallbackLoop()(reinterpret_cast<u_char*>(&cap), &h, frame);
  getCallbackLoopAllocless()(reinterpret_cast<u_char*>(&cap), &h, frame);
  EXPECT_EQ(cap.PktCnt(), 3u);
  EXPECT_EQ(cap.PktErr(pkt::PktDecodeStatus::kShort), 1u);
  EXPECT_EQ(cap.PktErr(pkt::PktDecodeStatus::kUnknown), 1u);
}

// The handlers may run from a caller's own loops on several threads at once:
// no frame goes uncounted.
TEST(PcapTest, CountersAddUpUnderConcurrentHandlers) {
  Pcap cap;
  cap.FileName = TestData("crafted_null.pcap");
  ASSERT_FALSE(cap.OpenOffline());
  cap.SetLoopCallback([](TcpPacket&) { return false; });
  const uint8_t frame[] = {2, 0, 0, 0, 0x45, 0};  // too short: counted as not decoded
  pcap_pkthdr h{};
  h.caplen = h.len = sizeof frame;
  // Four threads each feed 50000 frames, so both counters must reach 200000; an increment lost to
  // a race would show as a smaller number.
  constexpr int kThreads = 4, kFrames = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kFrames; ++i)
        getCallbackLoop()(reinterpret_cast<u_char*>(&cap), &h, frame);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(cap.PktCnt(), uint32_t{kThreads * kFrames});
  EXPECT_EQ(cap.PktErr(pkt::PktDecodeStatus::kUnknown), uint32_t{kThreads * kFrames});
}

TEST(PcapTest, LibraryQueries) {
  // FindAllDevs must list "lo", so this test needs a loopback device with that name.
  EXPECT_EQ(Pcap::LibVersion().rfind("libpcap version ", 0), 0u) << Pcap::LibVersion();
  auto [devs, err] = Pcap::FindAllDevs();
  ASSERT_FALSE(err) << err.text();
  EXPECT_NE(std::find(devs.begin(), devs.end(), "lo"), devs.end());
}

}  // namespace
}  // namespace rza::agents::proto::pcap
