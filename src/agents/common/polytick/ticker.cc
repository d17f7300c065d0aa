#include "agents/common/polytick/ticker.h"

#include <mutex>
#include <stop_token>
#include <utility>

#include <fmt/format.h>

#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "core/steady/steady.h"
#include "core/task/task.h"

namespace rza::agents::common::polytick {

namespace {

using std::chrono::nanoseconds;

class TickerImpl;

class SubscriberImpl final : public Subscriber {
 public:
  SubscriberImpl(std::shared_ptr<TickerImpl> owner, std::string name)
      : owner_(std::move(owner)), name_(std::move(name)) {}

  TickQueue& C() override;
  void Nuke() override;
  void Unsubscribe() override;

 private:
  friend class TickerImpl;

  // The owner's lock is held for every one of these.
  void CloseLocked() {
    if (ch_closed_) return;
    ch_closed_ = true;
    ch_.TryClose();
  }

  TickQueue ch_{1};
  bool started_ = false;
  bool ch_closed_ = false;
  bool unsubscribed_ = false;
  const std::shared_ptr<TickerImpl> owner_;
  const std::string name_;
  int64_t dropped_ = 0;
};

class TickerImpl final : public Ticker, public std::enable_shared_from_this<TickerImpl> {
 public:
  TickerImpl(nanoseconds interval, nanoseconds offset, core::clock::Clock& clock)
      : interval_(interval), offset_(offset), clock_(clock) {}

  // Only reached once no subscription is registered (each one holds its
  // owner): stops the task and waits for it, so it never outlives the clock.
  ~TickerImpl() override {
    Stop();
    quit_.request_stop();
    task_.Wait();
  }

  void Start() {
    task_ = core::task::Go("polytick", [this] { Run(); });
  }

  RZA_STEADY int64_t Dropped() override {
    std::lock_guard<std::mutex> l(mux_);
    return dropped_;
  }

  std::map<std::string, int64_t> DroppedDetails() override {
    std::lock_guard<std::mutex> l(mux_);
    std::map<std::string, int64_t> out;
    for (const auto& [name, s] : subscribers_) out[name] = s->dropped_;
    out["ticker"] = dropped_;
    return out;
  }

  std::shared_ptr<Subscriber> DrySubscribe(const std::string& name) override {
    return Add(name, true);
  }

  core::chan::Latch& FinishCh() override { return finish_ch_; }

  bool IsSubscribed(const std::string& name) override {
    std::lock_guard<std::mutex> l(mux_);
    return subscribers_.contains(name);
  }

  void Stop() override {
    std::lock_guard<std::mutex> l(mux_);
    if (stop_ch_closed_) return;
    stop_ch_closed_ = true;
    stop_ch_.Close();
    if (timer_started_) {
      timer_started_ = false;
      timer_stop_.request_stop();
    }
    if (subscribers_.empty()) FinishLocked();
  }

  core::chan::Latch& StopCh() override { return stop_ch_; }

  RZA_STEADY bool Stopped() override {
    std::lock_guard<std::mutex> l(mux_);
    return stop_ch_closed_;
  }

  std::shared_ptr<Subscriber> Subscribe(const std::string& name) override {
    return Add(name, false);
  }

  std::string String() override {
    std::lock_guard<std::mutex> l(mux_);
    std::string names;
    for (const auto& [name, s] : subscribers_) {
      if (!names.empty()) names += ' ';
      names += name;
    }
    return fmt::format(
        "polytick.Ticker{{interval:{} stopped:{} finished:{} subscribers:[{}] dropped:{}}}",
        core::gofmt::FormatDuration(interval_.count()), stop_ch_closed_, finish_ch_closed_, names,
        dropped_);
  }

  TickQueue& Started(SubscriberImpl& s) {
    std::lock_guard<std::mutex> l(mux_);
    s.started_ = true;
    return s.ch_;
  }

  void Nuke(SubscriberImpl& s) {
    std::lock_guard<std::mutex> l(mux_);
    s.CloseLocked();
  }

  void Unsubscribe(SubscriberImpl& s) {
    std::shared_ptr<SubscriberImpl> gone;  // released after the lock
    std::lock_guard<std::mutex> l(mux_);
    if (!s.unsubscribed_) {
      s.unsubscribed_ = true;
      auto it = subscribers_.find(s.name_);
      if (it != subscribers_.end()) {
        gone = std::move(it->second);
        subscribers_.erase(it);
      }
    }
    s.CloseLocked();
    if (stop_ch_closed_ && subscribers_.empty()) FinishLocked();
  }

 private:
  std::shared_ptr<Subscriber> Add(const std::string& name, bool dry) {
    auto s = std::make_shared<SubscriberImpl>(shared_from_this(), name);
    std::shared_ptr<SubscriberImpl> old;  // released after the lock
    std::lock_guard<std::mutex> l(mux_);
    auto it = subscribers_.find(name);
    if (it != subscribers_.end()) {
      old = it->second;
      s->dropped_ = old->dropped_;
      old->CloseLocked();
      // Always, even when its queue was closed already (dry, nuked, or
      // closed by Stop): the registry is keyed by name, so a stale handle's
      // Unsubscribe would otherwise remove its successor and could give the
      // finish signal while the successor's task still runs.
      old->unsubscribed_ = true;
    }
    subscribers_[name] = s;
    if (dry || stop_ch_closed_) s->CloseLocked();
    return s;
  }

  void FinishLocked() {
    if (finish_ch_closed_) return;
    finish_ch_closed_ = true;
    finish_ch_.Close();
  }

  void CloseAllLocked() {
    for (auto& [name, s] : subscribers_) s->CloseLocked();
  }

  // How long until the wall clock is `offset` past a multiple of `interval`
  // (one interval later when that moment has just passed).
  nanoseconds InitialWait() {
    if (offset_ < nanoseconds::zero()) return nanoseconds::zero();
    nanoseconds now = clock_.Now().time_since_epoch();
    nanoseconds r = now % interval_;
    if (r == offset_) return nanoseconds::zero();
    if (r < offset_) return offset_ - r;
    return offset_ + interval_ - r;
  }

  void Run() {
    if (interval_ <= nanoseconds::zero()) core::fault::Raise("polytick: non-positive interval");
    // Stop does not cut this wait short; the queues close when it ends.
    nanoseconds wait = InitialWait();
    if (wait > nanoseconds::zero()) clock_.Sleep(wait, quit_.get_token());
    core::clock::MonoTime start = clock_.Mono();
    {
      std::lock_guard<std::mutex> l(mux_);
      if (stop_ch_closed_) {
        CloseAllLocked();
        return;
      }
      timer_started_ = true;
    }
    TickLoop(start);
    std::lock_guard<std::mutex> l(mux_);
    CloseAllLocked();
  }

  // Ticks at start + n*interval until Stop. When a tick comes late, the
  // periods that passed meanwhile are skipped, as a timer that keeps one
  // undelivered tick does; the schedule itself never drifts.
  RZA_STEADY void TickLoop(core::clock::MonoTime start) {
    std::stop_token st = timer_stop_.get_token();
    core::clock::MonoTime next = start + interval_;
    while (SleepUntil(next, st)) {
      Deliver(clock_.Now());
      next = core::clock::NextDeadline(next, interval_, clock_.Mono());
    }
  }

  RZA_STEADY bool SleepUntil(core::clock::MonoTime when, const std::stop_token& st) {
    for (;;) {
      if (st.stop_requested()) return false;
      core::clock::MonoTime now = clock_.Mono();
      if (now >= when) return true;
      if (!clock_.Sleep(when - now, st)) return false;
    }
  }

  // Hands the tick to every started subscription with an open queue. Every
  // queue operation here is non-blocking: the lock is never held while
  // waiting on a subscriber.
  RZA_STEADY void Deliver(Tick tick) {
    std::lock_guard<std::mutex> l(mux_);
    for (auto& [name, s] : subscribers_) {
      if (!s->started_ || s->ch_closed_) continue;
      Tick unread;
      if (s->ch_.TryTake(unread) == core::chan::Status::kOk) {
        ++s->dropped_;
        ++dropped_;
      }
      s->ch_.TryPut(tick);
    }
  }

  const nanoseconds interval_;
  const nanoseconds offset_;
  core::clock::Clock& clock_;

  std::mutex mux_;  // guards everything below and every subscriber record
  std::map<std::string, std::shared_ptr<SubscriberImpl>> subscribers_;
  bool timer_started_ = false;
  std::stop_source timer_stop_;  // ends the tick loop (Stop)
  core::chan::Latch stop_ch_;
  core::chan::Latch finish_ch_;
  bool stop_ch_closed_ = false;
  bool finish_ch_closed_ = false;
  int64_t dropped_ = 0;

  std::stop_source quit_;  // ends the initial wait (destruction only)
  core::task::Handle task_;
};

TickQueue& SubscriberImpl::C() { return owner_->Started(*this); }
void SubscriberImpl::Nuke() { owner_->Nuke(*this); }
void SubscriberImpl::Unsubscribe() { owner_->Unsubscribe(*this); }

}  // namespace

std::shared_ptr<Ticker> New(std::chrono::nanoseconds interval, std::chrono::nanoseconds offset,
                            core::clock::Clock& clock) {
  auto t = std::make_shared<TickerImpl>(interval, offset, clock);
  t->Start();
  return t;
}

}  // namespace rza::agents::common::polytick
