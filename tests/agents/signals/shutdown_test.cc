// The shutdown of one signal: the event and the procedure side by side,
// their markers, the limit and the state slot.

#include <gtest/gtest.h>

#include <csignal>

#include "agents/signals/signals.h"
#include "core/chan/latch.h"
#include "core/fault/fault.h"

namespace api = rza::api_client;
namespace sig = rza::agents::signals;
using namespace std::chrono_literals;

namespace {

// A sink that records the shutdown events and can hold a posting.
class Sink final : public api::EventClient {
 public:
  // Appends the event under the lock before any waiting, so a case can read events while the
  // posting is still held. With slow set, it then blocks on release, which only the Fixture's
  // destructor closes. With fail set, it returns no response together with an error.
  api::Reply Create(const api::Event& e) override {
    {
      std::lock_guard<std::mutex> g(mu);
      events.push_back(e);
    }
    // The wait sits outside the lock, so readers of events are not shut out while a posting is
    // held.
    if (slow) release.Wait();
    // The "failed posting still counts as sent" case shows that RunShutdown marks a posting that
    // returned an error as [event:sent], not as a failure.
    if (fail) return {std::nullopt, rza::core::errors::New("connection refused")};
    return {api::ApiResponse{200, "200 OK", {}}, {}};
  }
  std::mutex mu;
  std::vector<api::Event> events;
  bool slow = false;
  bool fail = false;
  rza::core::chan::Latch release;
};

// Both members are shared_ptrs, so a procedure or posting still running after RunShutdown returns
// keeps the sink and latch alive.
struct Fixture {
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  // Released when the case ends, so held tasks finish; they share it.
  std::shared_ptr<rza::core::chan::Latch> never = std::make_shared<rza::core::chan::Latch>();
  // host_id 5 is what the hangup test later finds as the event's Host.
  sig::Shutdown Make(sig::ExtraHandler extra) {
    sig::Shutdown s;
    s.events = sink;
    s.host_id = 5;
    s.program = "ro-zavur-azereza";
    s.version = "1.0.0";
    s.extra = std::move(extra);
    return s;
  }
  // Closing both latches wakes any procedure parked on never and any posting parked on release, so
  // overrun tasks finish before the case's objects go.
  ~Fixture() {
    never->Close();
    sink->release.Close();
  }
};

TEST(SignalText, LowerCaseNames) {
  EXPECT_EQ(sig::SignalText(SIGHUP), "hangup");
  EXPECT_EQ(sig::SignalText(SIGINT), "interrupt");
  EXPECT_EQ(sig::SignalText(SIGTERM), "terminated");
}

// Every case gets a fresh Fixture and a 300 ms limit. An overrun procedure is still parked on
// never when the limit passes, so the slot's content at that moment becomes the text after
// "timeout:".
TEST(RunShutdown, MarkersTable) {
  struct Case {
    const char* name;
    bool slow_event;
    bool failing_event;
    // The factory receives the case's never latch, so the overrun lambdas can capture the same
    // latch that the Fixture later closes.
    std::function<sig::ExtraHandler(std::shared_ptr<rza::core::chan::Latch> never)> extra;
    const char* ending;  // the line after "exiting on terminated "
  } cases[] = {
      {"clean", false, false, [](auto) { return [](int, sig::StateSlot&) { return true; }; },
       "[event:sent] [extra:clean]"},
      {"dirty", false, false, [](auto) { return [](int, sig::StateSlot&) { return false; }; },
       "[event:sent] [extra:dirty]"},
      {"fault", false, false,
       [](auto) {
         // A fault raised here and a library exception thrown in the next case both end as
         // [extra:panic].
         return [](int, sig::StateSlot&) -> bool { rza::core::fault::Raise("procedure failed"); };
       },
       "[event:sent] [extra:panic]"},
      {"library exception", false, false,
       [](auto) { return [](int, sig::StateSlot&) -> bool { throw std::out_of_range("x"); }; },
       "[event:sent] [extra:panic]"},
      {"failed posting still counts as sent", false, true,
       [](auto) { return [](int, sig::StateSlot&) { return true; }; },
       "[event:sent] [extra:clean]"},
      {"overrun with a text in the slot", false, false,
       [](std::shared_ptr<rza::core::chan::Latch> never) {
         return [never](int, sig::StateSlot& slot) {
           slot.SetText("sendToAggrExited");
           never->Wait();
           return true;
         };
       },
       "[event:sent] [extra:timeout:sendToAggrExited]"},
      {"overrun without setting the slot", false, false,
       [](std::shared_ptr<rza::core::chan::Latch> never) {
         return [never](int, sig::StateSlot&) {
           never->Wait();
           return true;
         };
       },
       "[event:sent] [extra:timeout:<nil>]"},
      {"overrun with a printed value", false, false,
       [](std::shared_ptr<rza::core::chan::Latch> never) {
         return [never](int, sig::StateSlot& slot) {
           slot.SetPrinted([] { return std::string("ticker{stopped:true subscribers:2}"); });
           never->Wait();
           return true;
         };
       },
       "[event:sent] [extra:timeout:ticker{stopped:true subscribers:2}]"},
      {"overrun with a value whose printing faults", false, false,
       [](std::shared_ptr<rza::core::chan::Latch> never) {
         return [never](int, sig::StateSlot& slot) {
           // A fault raised while printing the slot's value is shown as "timeout:panic", not as
           // the value.
           slot.SetPrinted([]() -> std::string { rza::core::fault::Raise("print"); });
           never->Wait();
           return true;
         };
       },
       "[event:sent] [extra:timeout:panic]"},
      {"slow posting", true, false, [](auto) { return [](int, sig::StateSlot&) { return true; }; },
       "[event:timeout] [extra:clean]"},
      {"no procedure", false, false, [](auto) { return sig::ExtraHandler(); }, "[event:sent] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.sink->slow = c.slow_event;
    f.sink->fail = c.failing_event;
    sig::Shutdown s = f.Make(c.extra(f.never));
    // In the slow-posting case the procedure still reports clean inside these 300 ms while the
    // posting is held, so the two run side by side.
    std::string line = sig::RunShutdown(SIGTERM, s, 300ms);
    EXPECT_EQ(line,
              std::string("ro-zavur-azereza version 1.0.0 exiting on terminated ") + c.ending);
  }
}

TEST(RunShutdown, EndsAsSoonAsBothHaveFinished) {
  Fixture f;
  sig::Shutdown s = f.Make([](int, sig::StateSlot&) { return true; });
  auto start = std::chrono::steady_clock::now();
  std::string line = sig::RunShutdown(SIGINT, s, 30s);
  // The bound is well below the 30 s limit: RunShutdown returns once both parts are done instead
  // of waiting out its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // not the limit
  EXPECT_EQ(line, "ro-zavur-azereza version 1.0.0 exiting on interrupt [event:sent] [extra:clean]");
}

TEST(RunShutdown, HangupEventMessageAndProcedureSeesTheSignal) {
  Fixture f;
  int seen = 0;
  sig::Shutdown s = f.Make([&seen](int signal, sig::StateSlot&) {
    seen = signal;
    return true;
  });
  std::string line = sig::RunShutdown(SIGHUP, s, 5s);
  EXPECT_EQ(line, "ro-zavur-azereza version 1.0.0 exiting on hangup [event:sent] [extra:clean]");
  EXPECT_EQ(seen, SIGHUP);
  // The posting ran on another task, so events is read under the sink's lock.
  std::lock_guard<std::mutex> g(f.sink->mu);
  ASSERT_EQ(f.sink->events.size(), 1u);
  const api::Event& e = f.sink->events[0];
  EXPECT_EQ(e.Type, "Agent Shutdown");
  EXPECT_EQ(e.Level, "info");
  EXPECT_EQ(e.Host, 5u);
  EXPECT_EQ(e.Message, "ro-zavur-azereza 1.0.0 stopped: signal received (hangup)");
}

// An empty slot reads "<nil>". Each Set replaces the previous value, and SetPrinted(nullptr)
// resets the slot to "<nil>".
TEST(StateSlot, LastValueWins) {
  sig::StateSlot slot;
  EXPECT_EQ(slot.Text(), "<nil>");
  slot.SetPrinted([] { return std::string("printed"); });
  EXPECT_EQ(slot.Text(), "printed");
  slot.SetText("connectionSevered");
  EXPECT_EQ(slot.Text(), "connectionSevered");
  slot.SetPrinted(nullptr);
  EXPECT_EQ(slot.Text(), "<nil>");
}

}  // namespace
