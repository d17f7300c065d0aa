/*
 * Routes every event put on the events queue by its type: ordinary types are posted at once,
 * throttled types are held per type in a map and posted on a tick, and durable types go to a retry
 * task. The two type sets sit behind one mutex and must be filled before ReportEvents starts,
 * because the retry task is created only when ReportEvents begins with at least one durable type
 * registered. Durable owns that task, and its destructor closes the task's queue and waits for the
 * task to finish. The done latch of ReportEvents is closed only after that wait.
 */
#include "agents/eventreporter/eventreporter.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/chan/select.h"
#include "core/fault/fault.h"
#include "core/steady/steady.h"
#include "core/task/task.h"
#include "log/log.h"

namespace rza::agents::eventreporter {

namespace {
// Guards both type sets, so every lookup below takes it, even from inside the event loop.
std::mutex g_types_mu;
std::set<std::string, std::less<>>& ThrottleTypes() {
  // Heap-allocated on first use and never deleted, so the set is never destroyed at exit.
  static auto* s = new std::set<std::string, std::less<>>();
  return *s;
}
std::set<std::string, std::less<>>& DurableTypes() {
  static auto* s = new std::set<std::string, std::less<>>();
  return *s;
}

// Takes the lock on each call, so a lookup costs one lock per event routed.
bool IsThrottled(std::string_view type) {
  std::lock_guard<std::mutex> g(g_types_mu);
  return ThrottleTypes().count(type) != 0;
}
bool IsDurable(std::string_view type) {
  std::lock_guard<std::mutex> g(g_types_mu);
  return DurableTypes().count(type) != 0;
}
// Read once, when ReportEvents starts, to decide whether the retry task is created at all.
bool AnyDurable() {
  std::lock_guard<std::mutex> g(g_types_mu);
  return !DurableTypes().empty();
}

// The latest pending occurrence of a throttled type and when it last went out.
struct EventReport {
  // The newest occurrence since the last tick; every tick resets it, whether or not it was posted.
  std::optional<api_client::Event> event;
  std::optional<core::clock::WallTime> last_sent;  // none: never posted
};

// The durable-retry task of one ReportEvents run.
class Durable {
 public:
  // The queue holds one event; the task's lambda keeps its own shared pointers to the queue and
  // the latch.
  explicit Durable(EventClient& client) : queue_(std::make_shared<EventQueue>(1)) {
    auto queue = queue_;
    auto quit = quit_;
    // The client is captured by reference, so it must outlive the task; the destructor's wait
    // makes sure of that.
    core::task::Go("eventsDurable", [&client, queue, quit] {
      ScheduleEventDurable(client, *queue, kDurableRetryInterval, *quit);
    });
  }
  // Closing the queue makes ScheduleEventDurable close the latch and return; the wait then blocks
  // until it has, so the task never runs past this object.
  ~Durable() {
    queue_->TryClose();
    quit_->Wait();
  }
  void Put(const api_client::Event& e) { queue_->Put(e); }

 private:
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<core::chan::Latch> quit_ = std::make_shared<core::chan::Latch>();
};

// A null pointer means no durable type existed when ReportEvents started; a durable type
// registered later lands here and raises a fault.
void ToDurable(Durable* durable, const api_client::Event& e) {
  if (!durable) core::fault::Raise(std::string(kErrDurableAfterStart));
  durable->Put(e);
}

// Closes the done signal however ReportEvents returns, after everything else.
struct CloseOnReturn {
  // Null when the caller wants no signal.
  core::chan::Latch* done;
  ~CloseOnReturn() {
    if (done) done->Close();
  }
};
}  // namespace

void AddThrottledType(std::string type) {
  std::lock_guard<std::mutex> g(g_types_mu);
  ThrottleTypes().insert(std::move(type));
}

void AddDurableType(std::string type) {
  std::lock_guard<std::mutex> g(g_types_mu);
  DurableTypes().insert(std::move(type));
}

bool SendEvent(EventQueue* events, const api_client::Event& event) {
  if (!events) return false;
  if (events->TryPut(event) == core::chan::Status::kOk) return true;
  log::Debugf("Unable to send event - events channel full.");
  return false;
}

bool SendEventToAPI(EventClient& client, const api_client::Event& event) {
  auto [resp, err] = client.Create(event);
  if (err) {
    log::Warnln("error sending event to API:", err);
    return false;
  }
  log::Printf("created event {}/{} ({})", event.UUID, event.Start, event.Type);
  return true;
}

RZA_STEADY void ReportEvents(EventClient& client, EventQueue& events, TickQueue& ticks,
                             std::chrono::nanoseconds resend_period, core::chan::Latch* done) {
  // Declared before `durable`, so it is destroyed after it: the retry task has stopped before done
  // closes.
  CloseOnReturn close_done{done};
  std::map<std::string, EventReport> reports;
  std::optional<Durable> durable;
  if (AnyDurable()) durable.emplace(client);
  Durable* durable_ptr = durable ? &*durable : nullptr;

  for (;;) {
    // The cases only take the value: the work happens outside the wait.
    std::optional<api_client::Event> event;
    std::optional<core::clock::WallTime> tick;
    bool closed = false;
    // Whichever queue is ready gives its value; a closed queue hands over an empty optional, which
    // sets `closed`.
    core::chan::Select(core::chan::OnTake(events,
                                          [&](std::optional<api_client::Event> e) {
                                            closed = !e;
                                            event = std::move(e);
                                          }),
                       core::chan::OnTake(ticks, [&](std::optional<core::clock::WallTime> t) {
                         closed = !t;
                         tick = t;
                       }));
    // Returning destroys `durable`; events still kept for retry are dropped with it.
    if (closed) return;
    if (event) {
      // Throttling is checked first, so a type in both sets is coalesced and then handed to the
      // durable task on the tick.
      if (IsThrottled(event->Type)) {
        // Overwrites any occurrence still pending: three events of one type between two ticks post
        // only the third.
        reports[event->Type].event = std::move(*event);
      } else if (IsDurable(event->Type)) {
        ToDurable(durable_ptr, *event);
      } else {
        SendEventToAPI(client, *event);
      }
      continue;
    }
    for (auto& [type, report] : reports) {
      // An event is posted on the first tick after it arrives if its type never went out.
      // Otherwise more than the resend period must have passed: with a 30 s period and a last send
      // at 100 s, a tick at 120 s or at exactly 130 s skips it, while 131 s posts it.
      if (report.event && (!report.last_sent || *tick - *report.last_sent > resend_period)) {
        if (IsDurable(type)) {
          ToDurable(durable_ptr, *report.event);
        } else {
          SendEventToAPI(client, *report.event);
        }
        // Updated even when the post failed, so a failing type still waits a full period before
        // the next try.
        report.last_sent = *tick;
      }
      report.event.reset();  // posted or not: never held for a later tick
    }
  }
}

// Runs until its queue closes and posts everything itself, so a slow service stalls only this
// task.
void ScheduleEventDurable(EventClient& client, EventQueue& durable, std::chrono::nanoseconds retry,
                          core::chan::Latch& done, core::clock::Clock& clock) {
  std::map<std::string, api_client::Event> kept;
  // The first retry is due one period after start, not at once.
  core::clock::MonoTime next = clock.Mono() + retry;
  for (;;) {
    std::optional<api_client::Event> got;
    bool closed = false;
    // The wait runs on the steady clock, for what `clock` says is left.
    int which = core::chan::SelectUntil(
        std::stop_token{}, std::chrono::steady_clock::now() + (next - clock.Mono()),
        core::chan::OnTake(durable, [&](std::optional<api_client::Event> e) {
          if (e) {
            got = std::move(e);
          } else {
            closed = true;
          }
        }));
    // Events still kept are discarded here without a final try.
    if (closed) {
      done.Close();
      return;
    }
    if (which < 0) {  // the retry timer: once after a stall, then on its schedule
      next = core::clock::NextDeadline(next, retry, clock.Mono());
      // Each kept event is tried again; only the ones that succeed are erased, and failures wait
      // for the next deadline.
      for (auto it = kept.begin(); it != kept.end();) {
        it = SendEventToAPI(client, it->second) ? kept.erase(it) : std::next(it);
      }
      continue;
    }
    // Keeps only the latest failure per type. A later success of that type does not clear an older
    // kept failure, which is still retried at the next deadline.
    if (!SendEventToAPI(client, *got)) kept[got->Type] = *got;
  }
}

}  // namespace rza::agents::eventreporter
