// Durable event types (none in the program): retried until accepted. Alone in
// its process, since a registered durable type changes every later run.

#include <gtest/gtest.h>

#include <thread>

#include "agents/eventreporter/eventreporter.h"
#include "core/fault/fault.h"
#include "fake_sink.h"

namespace er = rza::agents::eventreporter;
using rza::testing::FakeSink;
using rza::testing::MakeEvent;
using namespace std::chrono_literals;

namespace {

TEST(Durable, TypeRegisteredAfterTheTaskStartedIsAFault) {
  FakeSink sink;
  er::EventQueue events(0);  // a rendezvous: the task runs once the first put returns
  er::TickQueue ticks(1);
  std::string fault;
  std::thread task([&] {
    try {
      er::ReportEvents(sink, events, ticks, 1h, nullptr);
    } catch (const rza::core::fault::Fault& f) {
      fault = f.what();
    }
  });
  events.Put(MakeEvent("Ordinary", "before"));
  er::AddDurableType("Late Durable");
  events.Put(MakeEvent("Late Durable", "late"));
  task.join();
  EXPECT_EQ(fault, "Event registered after ReportEvents");
}

TEST(Durable, RetriedUntilAcceptedLatestPerType) {
  FakeSink sink;
  sink.FailOnce("a1");
  sink.FailOnce("a2");
  sink.FailOnce("a2");  // a set: fails once
  // Both queued before the task starts: a ready event is taken before the
  // retry timer, so no retry can come between them however slow the run.
  er::EventQueue durable(2);
  durable.Put(MakeEvent("D", "a1"));  // fails, kept
  durable.Put(MakeEvent("D", "a2"));  // fails, replaces a1
  rza::core::chan::Latch done;
  std::thread task([&] { er::ScheduleEventDurable(sink, durable, 20ms, done); });
  for (int i = 0; i < 500; ++i) {
    auto p = sink.Posted();
    if (p.size() >= 3) break;
    std::this_thread::sleep_for(5ms);
  }
  durable.Close();
  task.join();
  EXPECT_TRUE(done.IsClosed());
  std::vector<std::string> posted = sink.Posted();
  ASSERT_GE(posted.size(), 3u);
  EXPECT_EQ(posted[0], "a1");
  EXPECT_EQ(posted[1], "a2");
  EXPECT_EQ(posted[2], "a2");  // the retry carries the latest of the type
  EXPECT_EQ(posted.size(), 3u);
}

TEST(Durable, ReportEventsHandsDurableTypesToTheRetryTask) {
  er::AddDurableType("Durable");
  FakeSink sink;
  er::EventQueue events(4);
  er::TickQueue ticks(1);
  rza::core::chan::Latch done;
  std::thread task([&] { er::ReportEvents(sink, events, ticks, 1h, &done); });
  events.Put(MakeEvent("Durable", "d"));
  for (int i = 0; i < 500 && sink.Posted().empty(); ++i) std::this_thread::sleep_for(5ms);
  events.Close();
  task.join();  // also waits for the retry task
  EXPECT_TRUE(done.IsClosed());
  EXPECT_EQ(sink.Posted(), std::vector<std::string>{"d"});
}

}  // namespace
