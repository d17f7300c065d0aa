#pragma once
// The event reporter: tasks put events on the events queue without blocking
// and one task posts them. Ordinary types go out at once; throttled types are
// coalesced to their latest occurrence and posted on a tick at most once per
// resend period; durable types are retried until the service takes them.

#include <chrono>
#include <string>

#include "api-client/records.h"
#include "api-client/services.h"
#include "core/chan/chan.h"
#include "core/chan/latch.h"
#include "core/clock/clock.h"

namespace rza::agents::eventreporter {

// The event sink (the API client's Events handle in the program).
using EventClient = api_client::EventClient;
using EventQueue = core::chan::Chan<api_client::Event>;
using TickQueue = core::chan::Chan<core::clock::WallTime>;

inline constexpr std::chrono::seconds kDurableRetryInterval{60};
inline constexpr std::string_view kErrDurableAfterStart = "Event registered after ReportEvents";

// Registers a throttled (or durable) event type; done before ReportEvents starts.
void AddThrottledType(std::string type);
void AddDurableType(std::string type);

// Puts a copy of the event on the queue without waiting. False when there is
// no queue (silently) or it is full (a DEBUG line; the event is dropped).
bool SendEvent(EventQueue* events, const api_client::Event& event);

// The event task. Waits on the events queue and the tick queue together;
// returns when either is closed, then closes `done` when one is given.
void ReportEvents(EventClient& client, EventQueue& events, TickQueue& ticks,
                  std::chrono::nanoseconds resend_period, core::chan::Latch* done);

// One posting with its log line; true on success.
bool SendEventToAPI(EventClient& client, const api_client::Event& event);

// The durable-retry task: posts each event from `durable`, keeps the failed
// ones (latest per type) and retries them every `retry` of `clock`'s
// monotonic time; a retry that comes late skips the periods it missed. When
// `durable` is closed it drops what it kept, closes `done` and returns.
void ScheduleEventDurable(EventClient& client, EventQueue& durable, std::chrono::nanoseconds retry,
                          core::chan::Latch& done, core::clock::Clock& clock = core::clock::Real());

}  // namespace rza::agents::eventreporter
