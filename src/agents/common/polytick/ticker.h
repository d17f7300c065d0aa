#pragma once
// The shared multi-subscriber ticker: one periodic tick source aligned to the
// wall clock, handed to any number of named subscribers. A subscriber that has
// not read its previous tick does not hold the ticker up: the unread tick is
// taken back, replaced by the new one and counted as dropped.
//
//   auto ticker = polytick::New(1s, 1s);          // ticks on whole seconds
//   auto sub = ticker->Subscribe("getStatus");
//   while (auto tick = sub->C().Take()) { ... }   // until the ticker stops
//   sub->Unsubscribe();
//
//   ticker->Stop();                               // at shutdown
//   ticker->FinishCh().Wait();                    // every subscriber has left

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/chan/chan.h"
#include "core/chan/latch.h"
#include "core/clock/clock.h"

namespace rza::agents::common::polytick {

// A tick: the wall-clock time at which it was produced.
using Tick = core::clock::WallTime;
using TickQueue = core::chan::Chan<Tick>;

// One named subscription.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Marks the subscription started (ticks flow only from the first call on)
  // and returns its tick queue, capacity 1. The queue closes when the ticker
  // stops, when the subscription is replaced or nuked, or at Unsubscribe.
  virtual TickQueue& C() = 0;
  // Closes the tick queue; the subscription stays registered (and keeps the
  // finish signal back) until it unsubscribes.
  virtual void Nuke() = 0;
  // Leaves the registry (first call only; not at all once replaced), closes
  // the queue, and gives the finish signal when the ticker is stopped and this
  // emptied the registry.
  virtual void Unsubscribe() = 0;
};

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Ticks dropped over all subscriptions ever registered.
  virtual int64_t Dropped() = 0;
  // Name to dropped count of every registered subscription, and "ticker" to
  // the ticker-wide total (written last, so it wins over a subscription of
  // that name).
  virtual std::map<std::string, int64_t> DroppedDetails() = 0;
  // As Subscribe, with the queue closed at once: registers a task that runs
  // on a timer of its own, so it holds the finish signal back and shows in
  // DroppedDetails.
  virtual std::shared_ptr<Subscriber> DrySubscribe(const std::string& name) = 0;
  // Closed once the ticker is stopped and the registry is empty.
  virtual core::chan::Latch& FinishCh() = 0;
  virtual bool IsSubscribed(const std::string& name) = 0;
  // Stops ticking and closes every subscriber's queue; later calls do nothing.
  virtual void Stop() = 0;
  // Closed by the first Stop.
  virtual core::chan::Latch& StopCh() = 0;
  virtual bool Stopped() = 0;
  // A new, not yet started subscription. A subscription of the same name is
  // replaced: its queue is closed, it counts as unsubscribed, and its dropped
  // count carries over. After Stop the new queue is closed at once.
  virtual std::shared_ptr<Subscriber> Subscribe(const std::string& name) = 0;
  // The ticker and its state at this moment, for the shutdown's status line:
  //   polytick.Ticker{interval:1s stopped:true finished:false subscribers:[getStatus] dropped:0}
  // The subscribers are those still registered (they keep the finish signal back).
  virtual std::string String() = 0;
};

// Creates a ticker and starts its task, which waits until the next moment
// that lies `offset` past a multiple of `interval` on the wall clock (no wait
// for a negative offset) and then ticks every `interval` after it, without
// drift. With interval = offset = 1s the first tick comes on the second whole
// second after New. A non-positive interval is a fault in the ticker's task.
//
// The ticker's task keeps running until Stop; the object lives until the
// last handle to it, and to every subscription still registered, is gone.
std::shared_ptr<Ticker> New(std::chrono::nanoseconds interval, std::chrono::nanoseconds offset,
                            core::clock::Clock& clock = core::clock::Real());

}  // namespace rza::agents::common::polytick
