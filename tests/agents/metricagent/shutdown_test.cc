// The shutdown procedure and the task bodies' ticker subscriptions: no
// queue is closed under a live writer, every sample put before the end is
// drained, and the status slot tells where a stuck procedure waits.

#include "agents/metricagent/shutdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agents/metricagent/settings.h"
#include "agents/metricagent/tasks.h"
#include "core/fault/fault.h"
#include "core/task/task.h"
#include "receiver.h"
#include "robustly/robustly.h"

namespace ma = rza::agents::metricagent;
namespace polytick = rza::agents::common::polytick;
using rza::core::chan::Latch;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

namespace {

// A stand-in for the socket service: stops when asked, after `delay`.
ma::CtsChannels FakeSocketService(std::chrono::milliseconds delay, std::atomic<bool>& stopped) {
  ma::CtsChannels c{std::make_shared<rza::core::chan::Chan<bool>>(),
                    std::make_shared<rza::core::chan::Chan<bool>>()};
  rza::core::task::Go("fakeSocket", [c, delay, &stopped] {
    c.exitRequest->Take();  // returns when closed
    std::this_thread::sleep_for(delay);
    stopped = true;
    c.exitCompleted->Close();
  });
  return c;
}

// The queues, ticker and signals of the entry routine, with stand-ins for
// its tasks: ticker subscribers writing samples, the aggregator sender and
// the connection loop.
class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ticker_ = polytick::New(20ms, -1ns);  // ticks at once, quickly
    handles_.socket_service = ma::NewCtsCloser();
    handles_.ticker = ticker_;
    handles_.samples = &samples_;
    handles_.send_to_aggr_exited = &exited_;
    handles_.query_samples = &query_samples_;
    handles_.exited_connect_to_db = &exited_connect_;
    exited_.Put(1);
  }

  // A subscriber that puts one sample per tick until its tick queue closes.
  void StartWriter(const std::string& name, std::chrono::milliseconds linger = 0ms) {
    ++writers_;
    tasks_.push_back(rza::core::task::Go(name, [this, name, linger] {
      ma::Subscribed(*ticker_, name, [&](polytick::TickQueue& ticks) {
        while (auto t = ticks.Take()) {
          samples_.Put(rza::core::telemetry::Sample{});
          ++put_;
        }
        std::this_thread::sleep_for(linger);  // the last put is not the end of the task
        // Counted out before the unsubscribe that may release the finish
        // signal: after it the sender may look at once.
        --writers_;
      });
    }));
  }

  // The aggregator sender: drains until the queue is closed, then gives the token back.
  void StartSender() {
    exited_.Take();
    tasks_.push_back(rza::core::task::Go("fakeSender", [this] {
      while (auto s = samples_.Take()) {
        ++drained_;
        std::this_thread::sleep_for(1ms);  // a slow aggregator
      }
      writers_at_close_ = writers_.load();
      exited_.Put(1);
    }));
  }

  // The connection loop: waits until cancelled.
  void StartConnectLoop() {
    tasks_.push_back(rza::core::task::Go("fakeConnect", [this] {
      Latch never;
      never.Wait(handles_.cancel_connect_to_db.get_token());
      exited_connect_.Close();
    }));
  }

  void TearDown() override {
    ticker_->Stop();
    for (auto& t : tasks_) t.Wait();
  }

  std::shared_ptr<polytick::Ticker> ticker_;
  ma::SampleQueue samples_{400};
  ma::ExitQueue exited_{1};
  ma::QuerySampleQueue query_samples_{256};
  Latch exited_connect_;
  ma::ShutdownHandles handles_;
  std::vector<rza::core::task::Handle> tasks_;
  std::atomic<int> writers_{0}, put_{0}, drained_{0}, writers_at_close_{-1};
};

TEST_F(ShutdownTest, EveryWriterEndsBeforeTheQueueClosesAndEverySampleIsDrained) {
  std::atomic<bool> socket_stopped{false};
  handles_.socket_service->Store(FakeSocketService(50ms, socket_stopped));
  StartWriter("getStatus", 30ms);
  StartWriter("GetApiTraffic");
  StartSender();
  StartConnectLoop();
  while (put_ < 10) std::this_thread::sleep_for(5ms);

  rza::agents::signals::StateSlot slot;
  EXPECT_TRUE(ma::Shutdown(handles_, slot));

  EXPECT_EQ(writers_at_close_, 0);
  EXPECT_EQ(drained_.load(), put_.load());
  EXPECT_TRUE(socket_stopped);
  EXPECT_TRUE(query_samples_.Closed());
  EXPECT_TRUE(handles_.cancel_connect_to_db.stop_requested());
  EXPECT_TRUE(ticker_->FinishCh().IsClosed());
  EXPECT_EQ(slot.Text(), "exitedConnectToDB");
  EXPECT_EQ(exited_.Len(), 0u);  // the procedure holds the token now
}

TEST_F(ShutdownTest, NothingStoredInTheStopHandleIsNothingToWaitFor) {
  StartSender();
  StartConnectLoop();
  rza::agents::signals::StateSlot slot;
  EXPECT_TRUE(ma::Shutdown(handles_, slot));
  EXPECT_TRUE(samples_.Closed());
}

// Where the procedure waits is in the slot: the ticker's printed form
// (naming the subscriber that holds it back), then each named step.
TEST_F(ShutdownTest, StatusSlotNamesTheStepItWaitsIn) {
  Latch release_writer;
  std::atomic<bool> in_writer{false};
  tasks_.push_back(rza::core::task::Go("stuckWriter", [&] {
    ma::Subscribed(*ticker_, "getStatus", [&](polytick::TickQueue&) {
      in_writer = true;
      release_writer.Wait();  // a poller stuck on a full queue, say
    });
  }));
  while (!in_writer) std::this_thread::sleep_for(1ms);
  handles_.samples = &samples_;

  rza::agents::signals::StateSlot slot;
  Latch done;
  auto shutdown = rza::core::task::Go("shutdown", [&] {
    ma::Shutdown(handles_, slot);
    done.Close();
  });
  std::string text;
  for (int i = 0; i < 500 && text.rfind("polytick", 0) != 0; ++i) {
    std::this_thread::sleep_for(2ms);
    text = slot.Text();
  }
  EXPECT_THAT(text, StartsWith("polytick.Ticker{interval:20ms stopped:true finished:false "
                               "subscribers:[getStatus]"));

  release_writer.Close();  // the writer leaves; no sender runs, so the token is still there
  StartConnectLoop();
  EXPECT_TRUE(done.WaitFor(5s));
  EXPECT_EQ(slot.Text(), "exitedConnectToDB");
  shutdown.Wait();
}

TEST_F(ShutdownTest, WaitsForTheSenderToGiveTheTokenBack) {
  exited_.Take();  // a sender that never ends
  rza::agents::signals::StateSlot slot;
  Latch done;
  auto shutdown = rza::core::task::Go("shutdown", [&] {
    ma::Shutdown(handles_, slot);
    done.Close();
  });
  for (int i = 0; i < 500 && slot.Text() != "sendToAggrExited"; ++i)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(slot.Text(), "sendToAggrExited");
  EXPECT_FALSE(done.WaitFor(50ms));
  exited_.Put(1);
  StartConnectLoop();
  EXPECT_TRUE(done.WaitFor(5s));
  shutdown.Wait();
}

// The real aggregator task, whose sender faults twice at the start of a run
// (the second time only when the test lets it): the token stays with the
// task across the restarts, so the procedure waits until the third run has
// drained the closed queue, and every sample put before the end arrives.
TEST_F(ShutdownTest, FaultingSenderHoldsTheTokenUntilTheQueueIsDrained) {
  auto [receiver, err] = rza::testing::aggregator::Receiver::ListenUdp("127.0.0.1:0");
  ASSERT_FALSE(err);
  const auto saved_opts = ma::Opts;
  const auto saved_robustly = ma::robustlyOptions;
  ma::Opts.aggr_uri.items = {receiver->Address()};
  ma::Opts.aggr_bin_proto = true;
  ma::robustlyOptions = rza::robustly::RunOptions{100, 10s, false, 0ns};

  constexpr int kSamples = 50;
  for (int i = 0; i < kSamples; ++i) {
    rza::core::telemetry::Sample s;
    s.Timestamp = rza::core::ts::Ts(1);  // an earlier second: sent at once
    const std::string name = "divoz.status.s" + std::to_string(i);
    s.Points[name] = {name, double(i), 'g'};
    samples_.Put(s);
  }

  // The datagram sender draws its phase once per run, before it reads a sample.
  std::atomic<int> runs{0};
  Latch second_run_started, release_second_fault;
  rza::agents::common::aggregator::Options opt;
  opt.random = [&](int64_t) -> int64_t {
    const int run = ++runs;
    if (run == 2) {
      second_run_started.Close();
      release_second_fault.Wait();
    }
    if (run <= 2) rza::core::fault::Raise("injected sender fault");
    return 0;
  };
  exited_.Take();  // as the entry routine does
  auto sender = ma::SendToAggregator(samples_, exited_, opt);

  ASSERT_TRUE(second_run_started.WaitFor(10s));
  EXPECT_EQ(exited_.Len(), 0u) << "a restarted sender holds the token";

  StartConnectLoop();
  rza::agents::signals::StateSlot slot;
  Latch done;
  auto shutdown = rza::core::task::Go("shutdown", [&] {
    ma::Shutdown(handles_, slot);
    done.Close();
  });
  EXPECT_FALSE(done.WaitFor(100ms)) << "the queue is not drained yet";
  EXPECT_EQ(slot.Text(), "sendToAggrExited");
  EXPECT_EQ(samples_.Len(), size_t{kSamples});

  release_second_fault.Close();
  EXPECT_TRUE(done.WaitFor(10s));
  EXPECT_TRUE(sender.WaitFor(10s));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(samples_.Len(), 0u);
  EXPECT_TRUE(receiver->WaitObservations(kSamples));
  EXPECT_EQ(receiver->Observations().size(), size_t{kSamples});
  EXPECT_EQ(exited_.Len(), 0u) << "the procedure holds the token now";

  // A broken build must not hang here: give stray tokens room to land.
  for (int i = 0; i < 100 && !sender.Done(); ++i) {
    int v;
    exited_.TakeFor(v, 10ms);
  }
  shutdown.Wait();
  ma::Opts = saved_opts;
  ma::robustlyOptions = saved_robustly;
}

// A body that faults keeps its subscription registered until the runner has
// started it again: had the faulting run unsubscribed, the stopped ticker
// would have found its registry empty and finished while the body restarts.
TEST(TaskBodies, FaultingBodyHoldsTheFinishSignalUntilItsNextRunReturns) {
  auto ticker = polytick::New(10ms, -1ns);
  std::atomic<int> runs{0};
  std::atomic<bool> finished_during_restart{false};
  auto task = rza::core::task::Go("faulty", [&] {
    rza::robustly::Run([&] {
      ma::Subscribed(*ticker, "getStatus", [&](polytick::TickQueue& ticks) {
        if (++runs == 1) {
          ticks.Take();
          ticker->Stop();
          rza::core::fault::Raise("poller fault");
        }
        finished_during_restart = ticker->FinishCh().IsClosed();
        while (ticks.Take()) {
        }
      });
    });
  });
  task.Wait();
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(finished_during_restart);
  EXPECT_TRUE(ticker->FinishCh().IsClosed());
}

TEST(TaskBodies, CheckedInBodyExitsAlsoOnAFault) {
  EXPECT_THROW(ma::CheckedIn("faultyTask",
                             [](rza::agents::checkin::State& s) {
                               s.Ok();
                               rza::core::fault::Raise("x");
                             }),
               rza::core::fault::Fault);
  std::string status;
  for (const auto& t : rza::agents::checkin::Tasks())
    if (t.Name == "faultyTask") status = t.Status;
  EXPECT_EQ(status, "ExitedOK");
}

TEST(CtsCloser, CloseAsksTheServiceToStopAndWaitsForIt) {
  auto closer = ma::NewCtsCloser();
  EXPECT_FALSE(closer->Close());  // nothing stored: at once
  std::atomic<bool> stopped{false};
  closer->Store(FakeSocketService(30ms, stopped));
  EXPECT_FALSE(closer->Close());
  EXPECT_TRUE(stopped);
}

}  // namespace
