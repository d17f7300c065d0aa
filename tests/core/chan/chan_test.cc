/*
 * Exercises the channel primitives: Chan, a queue of fixed capacity where capacity 0 makes each
 * put wait for a taker; Latch, a one-shot closing signal; and Select, which waits on several
 * sources at once. The tests pin down FIFO order, the Try, deadline and stop-token variants and
 * the Status each one returns, and what Close does to queued values and to blocked putters and
 * takers. The multi-threaded tests check that no value is lost or duplicated, and that a put which
 * reports failure does not deliver its value.
 */
#include "core/chan/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "core/chan/latch.h"
#include "core/chan/select.h"
#include "core/fault/fault.h"

using namespace std::chrono_literals;
using rza::core::chan::Chan;
using rza::core::chan::Latch;
using rza::core::chan::Status;
namespace chan = rza::core::chan;

namespace {

TEST(Chan, BufferedKeepsOrderAndBlocksWhenFull) {
  Chan<int> c(2);
  // TryPut does not block: with both slots taken, the third call reports kWouldBlock and the queue
  // stays at 2.
  EXPECT_EQ(c.TryPut(1), Status::kOk);
  EXPECT_EQ(c.TryPut(2), Status::kOk);
  EXPECT_EQ(c.TryPut(3), Status::kWouldBlock);
  EXPECT_EQ(c.Len(), 2u);
  int v = 0;
  EXPECT_EQ(c.TryTake(v), Status::kOk);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(c.TryTake(v), Status::kOk);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(c.TryTake(v), Status::kWouldBlock);
}

TEST(Chan, TakeFromClosedDrainsFirst) {
  Chan<int> c(3);
  c.Put(1);
  c.Put(2);
  // Close keeps the queued values: takers get them first and only then see nullopt.
  c.Close();
  EXPECT_EQ(c.Take(), 1);
  EXPECT_EQ(c.Take(), 2);
  EXPECT_EQ(c.Take(), std::nullopt);
  int v;
  EXPECT_EQ(c.TryTake(v), Status::kClosed);
  EXPECT_EQ(c.TryPut(3), Status::kClosed);
}

TEST(Chan, PutOrCloseOnClosedIsAFault) {
  Chan<int> c(1);
  c.Close();
  // A plain Put or a second Close on a closed channel throws a Fault, while TryClose reports false
  // instead.
  EXPECT_THROW(c.Put(1), rza::core::fault::Fault);
  EXPECT_THROW(c.Close(), rza::core::fault::Fault);
  EXPECT_FALSE(c.TryClose());
}

TEST(Chan, CloseWakesEveryWaiter) {
  Chan<int> c(0);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (!c.Take()) ++woke;
    });
  // The sleep lets the four takers block before the close; each one wakes with nullopt.
  std::this_thread::sleep_for(20ms);
  c.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 4);
}

TEST(Chan, RendezvousPutWaitsForTaker) {
  Chan<int> c(0);
  // On a capacity-0 channel, a TryPut succeeds only when a taker is already waiting.
  EXPECT_EQ(c.TryPut(1), Status::kWouldBlock);  // nobody waiting
  std::atomic<bool> put_done{false};
  std::thread t([&] {
    c.Put(7);
    put_done = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(put_done.load());
  EXPECT_EQ(c.Take(), 7);
  t.join();
  EXPECT_TRUE(put_done.load());
}

TEST(Chan, RendezvousTryPutSucceedsWithWaitingTaker) {
  Chan<int> c(0);
  std::thread t([&] { EXPECT_EQ(c.Take(), 5); });
  Status s = Status::kWouldBlock;
  // Retries for up to about two seconds until the taker thread is blocked and the TryPut can hand
  // the value over.
  for (int i = 0; i < 2000 && s != Status::kOk; ++i) {
    s = c.TryPut(5);
    if (s != Status::kOk) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(s, Status::kOk);
  t.join();
}

TEST(Chan, DeadlineTellsTimeoutFromClosed) {
  Chan<int> c(1);
  int v;
  EXPECT_EQ(c.TakeFor(v, 10ms), Status::kTimeout);
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    c.Close();
  });
  // The 5 s deadline would not pass in the test; the close ends the wait first, with kClosed.
  EXPECT_EQ(c.TakeFor(v, 5s), Status::kClosed);
  t.join();
}

TEST(Chan, StopTokenEndsBlockedCalls) {
  Chan<int> c(1);
  c.Put(1);
  std::stop_source src;
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    src.request_stop();
  });
  EXPECT_EQ(c.Put(2, src.get_token()), Status::kStopped);
  t.join();
  int v;
  // A stop already requested does not hide a value that is ready: kOk comes first, then kStopped
  // once the queue is empty.
  EXPECT_EQ(c.Take(v, src.get_token()), Status::kOk);  // a ready value still comes
  EXPECT_EQ(c.Take(v, src.get_token()), Status::kStopped);
}

// A stop requested before, during or after the wait begins always ends it.
TEST(Chan, StopRequestedAroundTheWaitIsNeverMissed) {
  for (int round = 0; round < 2000; ++round) {
    Chan<int> c(1);
    std::stop_source src;
    std::thread stopper([&src, round] {
      // Even rounds yield so the stop tends to come after the wait starts; odd rounds let it tend
      // to come before.
      if (round % 2 == 0) std::this_thread::yield();
      src.request_stop();
    });
    int v = 0;
    EXPECT_EQ(c.Take(v, src.get_token()), Status::kStopped);
    stopper.join();
  }
}

TEST(Chan, ManyProducersManyConsumersLoseNothing) {
  Chan<int> c(8);
  constexpr int kProducers = 4, kPer = 5000;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 3; ++i)
    consumers.emplace_back([&] {
      while (auto v = c.Take()) {
        sum += *v;
        ++count;
      }
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPer; ++i) c.Put(p * kPer + i);
    });
  for (auto& t : producers) t.join();
  c.Close();
  for (auto& t : consumers) t.join();
  long n = kProducers * kPer;
  EXPECT_EQ(count.load(), n);
  // Values 0 to n - 1, each sent once, sum to n(n - 1)/2, so a lost or repeated value shows in the
  // sum as well as in the count.
  EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

// Close wakes putters blocked on a full queue and on a rendezvous: each learns
// of the close, and no value of a put that reported closed is ever delivered.
TEST(Chan, CloseWakesBlockedPutters) {
  for (size_t cap : {0u, 1u}) {
    SCOPED_TRACE(cap);
    Chan<int> c(cap);
    // With capacity 1 the slot is filled first, so every putter blocks.
    if (cap == 1) c.Put(100);
    std::atomic<int> closed{0}, faulted{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
      ts.emplace_back([&, i] {
        // Put with a stop token reports kClosed when the channel closes under it, rather than
        // throwing.
        if (c.Put(i, std::stop_token{}) == Status::kClosed) ++closed;
      });
    ts.emplace_back([&] {
      try {
        c.Put(7);
      } catch (const rza::core::fault::Fault&) {
        ++faulted;  // a plain Put on a queue that closes under it is a bug
      }
    });
    std::this_thread::sleep_for(20ms);
    c.Close();
    for (auto& t : ts) t.join();
    EXPECT_EQ(closed.load(), 3);
    EXPECT_EQ(faulted.load(), 1);
    if (cap == 1) {
      // The value queued before the close is still there; none of the rejected puts added to it.
      EXPECT_EQ(c.Take(), 100);
    }
    EXPECT_EQ(c.Take(), std::nullopt);
  }
}

// Several takers wait with deadlines while values arrive and the queue
// closes: each gets a value or learns of the close; none reports a time-out.
TEST(Chan, DeadlineTakersUnderSeveralThreadsTellValueClosedAndTimeout) {
  Chan<int> c(4);
  constexpr int kTakers = 8, kValues = 5;
  std::atomic<int> ok{0}, closed{0}, timeout{0};
  std::atomic<long> sum{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kTakers; ++i)
    ts.emplace_back([&] {
      int v = 0;
      switch (c.TakeFor(v, 30s)) {
        case Status::kOk:
          ++ok;
          sum += v;
          break;
        case Status::kClosed:
          ++closed;
          break;
        default:
          ++timeout;
      }
    });
  for (int i = 1; i <= kValues; ++i) c.Put(i);
  std::this_thread::sleep_for(10ms);
  c.Close();
  for (auto& t : ts) t.join();
  // Five values reach five takers, and the other three learn of the close.
  EXPECT_EQ(ok.load(), kValues);
  EXPECT_EQ(sum.load(), kValues * (kValues + 1) / 2);
  EXPECT_EQ(closed.load(), kTakers - kValues);
  EXPECT_EQ(timeout.load(), 0);

  // On an open empty queue every taker times out; once closed, a long
  // deadline returns closed at once.
  Chan<int> d(0);
  ts.clear();
  timeout = 0;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      int v;
      if (d.TakeFor(v, 10ms) == Status::kTimeout) ++timeout;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(timeout.load(), 4);
  d.Close();
  int v;
  EXPECT_EQ(d.TakeFor(v, 1h), Status::kClosed);
  // The deadline form of Take with a stop token also returns kClosed at once on a closed channel.
  EXPECT_EQ(d.Take(v, std::stop_token{}, std::chrono::steady_clock::now() + 1h), Status::kClosed);
}

TEST(Chan, PutDeadlineTakesTheValueBack) {
  Chan<int> full(1);
  full.Put(1);
  auto soon = [] { return std::chrono::steady_clock::now() + 10ms; };
  // A put that times out keeps its value out of the queue, so the length stays 1.
  EXPECT_EQ(full.Put(2, std::stop_token{}, soon()), Status::kTimeout);
  EXPECT_EQ(full.Len(), 1u);
  Chan<int> rendezvous(0);
  EXPECT_EQ(rendezvous.Put(3, std::stop_token{}, soon()), Status::kTimeout);
  int v;
  EXPECT_EQ(rendezvous.TryTake(v), Status::kWouldBlock);  // not left behind
}

// On a rendezvous, puts that give up (deadline) race with takers and with
// try-puts: a value is delivered exactly when its put reported it taken.
TEST(Chan, RendezvousDeliversExactlyTheValuesReportedTaken) {
  Chan<int> c(0);
  constexpr int kProducers = 3, kPer = 1000;
  // One counter per value, covering the three producers' ranges plus the TryPut producer's range
  // of kPer.
  std::vector<std::atomic<int>> delivered(kProducers * kPer + kPer);
  std::vector<std::atomic<int>> reported(kProducers * kPer + kPer);
  std::vector<std::thread> consumers;
  for (int i = 0; i < 3; ++i)
    consumers.emplace_back([&] {
      int v;
      for (;;) {
        Status s = c.TakeFor(v, 50us);
        if (s == Status::kClosed) return;
        if (s == Status::kOk) ++delivered[v];
      }
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPer; ++i) {
        int v = p * kPer + i;
        // Deadlines of 0 to 49 µs make many puts give up while a taker may be arriving.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 50);
        if (c.Put(v, std::stop_token{}, deadline) == Status::kOk) ++reported[v];
      }
    });
  producers.emplace_back([&] {
    for (int i = 0; i < kPer; ++i) {
      int v = kProducers * kPer + i;
      if (c.TryPut(v) == Status::kOk) ++reported[v];
    }
  });
  for (auto& t : producers) t.join();
  c.Close();
  for (auto& t : consumers) t.join();
  int mismatched = 0, taken = 0;
  // Each value must be delivered exactly as many times as its put reported kOk, zero or one.
  for (size_t v = 0; v < delivered.size(); ++v) {
    taken += reported[v].load();
    if (delivered[v].load() != reported[v].load()) ++mismatched;
  }
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(taken, 0);
}

TEST(Latch, CloseOnceWakesWaiters) {
  Latch l;
  // WaitFor returns false when the latch stays open past the timeout.
  EXPECT_FALSE(l.WaitFor(5ms));
  std::thread t([&] { l.Wait(); });
  EXPECT_TRUE(l.Close());
  // Only the first Close reports true.
  EXPECT_FALSE(l.Close());
  t.join();
  EXPECT_TRUE(l.IsClosed());
  // Once the latch is closed, a wait with a zero timeout returns true at once.
  EXPECT_TRUE(l.WaitFor(0ms));
}

TEST(Select, WaitsOnSeveralSourcesWithoutPolling) {
  Chan<int> events(4);
  Chan<int> ticks(1);
  Latch stop;
  std::vector<std::string> seen;
  std::atomic<int> handled{0};
  // The writer hands over one item at a time and waits until the selecting
  // side has handled it, so the order seen is the order sent.
  auto wait_handled = [&](int n) {
    while (handled.load() < n) std::this_thread::yield();
  };
  std::thread writer([&] {
    ticks.Put(1);
    wait_handled(1);
    events.Put(2);
    wait_handled(2);
    stop.Close();
  });
  bool done = false;
  while (!done) {
    // Each Select runs the handler of one ready source and returns; the loop repeats until the
    // latch closes.
    chan::Select(chan::OnTake(events,
                              [&](std::optional<int> v) {
                                seen.push_back("e" + std::to_string(*v));
                                ++handled;
                              }),
                 chan::OnTake(ticks,
                              [&](std::optional<int> v) {
                                seen.push_back("t" + std::to_string(*v));
                                ++handled;
                              }),
                 chan::OnClose(stop, [&] { done = true; }));
  }
  writer.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"t1", "e2"}));
}

TEST(Select, ClosedQueueIsReadyWithNoValue) {
  Chan<int> a(1);
  a.Close();
  bool got_closed = false;
  int idx = chan::Select(chan::OnTake(a, [&](std::optional<int> v) { got_closed = !v; }));
  // Select returns the index of the case that ran; a closed channel counts as ready and gives
  // nullopt.
  EXPECT_EQ(idx, 0);
  EXPECT_TRUE(got_closed);
}

TEST(Select, DeadlineAndStop) {
  Chan<int> a(1);
  auto deadline = std::chrono::steady_clock::now() + 10ms;
  // SelectUntil returns -1 when the deadline passes with nothing ready, and SelectStop does the
  // same when a stop was already requested.
  EXPECT_EQ(chan::SelectUntil({}, deadline, chan::OnTake(a, [](std::optional<int>) {})), -1);
  std::stop_source src;
  src.request_stop();
  EXPECT_EQ(chan::SelectStop(src.get_token(), chan::OnTake(a, [](std::optional<int>) {})), -1);
}

}  // namespace
