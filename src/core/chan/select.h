#pragma once
// Waiting on several queues and signals at once, as Go's select does for
// receives: Select blocks until one case is ready, runs its handler and
// returns the case's index. A closed and drained queue is ready (its handler
// gets no value), as a closed Go channel is.
//
//   int which = chan::SelectStop(st, chan::OnTake(events, [&](std::optional<Event> e) {...}),
//                                chan::OnTake(ticks, [&](std::optional<Tick> t) {...}));

#include <array>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <tuple>
#include <utility>

#include "core/chan/chan.h"
#include "core/chan/latch.h"
#include "core/chan/notifier.h"

namespace rza::core::chan {

template <class T, class F>
struct TakeCase {
  Chan<T>* ch;
  F fn;
  Selectable* source() const { return ch; }
  bool TryRun() {
    T v;
    switch (ch->TryTake(v)) {
      case Status::kOk:
        fn(std::optional<T>(std::move(v)));
        return true;
      case Status::kClosed:
        fn(std::optional<T>());
        return true;
      default:
        return false;
    }
  }
};

template <class F>
struct CloseCase {
  Latch* latch;
  F fn;
  Selectable* source() const { return latch; }
  bool TryRun() {
    if (!latch->IsClosed()) return false;
    fn();
    return true;
  }
};

// A case that takes one value (or learns of the close) from `ch`.
template <class T, class F>
TakeCase<T, F> OnTake(Chan<T>& ch, F fn) {
  return TakeCase<T, F>{&ch, std::move(fn)};
}

// A case that fires once `l` is closed.
template <class F>
CloseCase<F> OnClose(Latch& l, F fn) {
  return CloseCase<F>{&l, std::move(fn)};
}

// Runs the first ready case (in argument order) and returns its index, or -1
// when the stop token fired or the deadline passed before any case was ready.
template <class... Cases>
int SelectUntil(std::stop_token st, Deadline deadline, Cases&&... cases) {
  auto tup = std::forward_as_tuple(cases...);
  std::array<Selectable*, sizeof...(Cases)> sources = {cases.source()...};
  Notifier n;
  for (Selectable* s : sources) s->Attach(&n);
  int result = -1;
  for (;;) {
    uint64_t seen = n.Gen();
    result = std::apply(
        [](auto&... c) {
          int idx = 0, hit = -1;
          ((hit < 0 && c.TryRun() ? (hit = idx) : 0, ++idx), ...);
          return hit;
        },
        tup);
    if (result >= 0) break;
    if (!n.WaitChange(seen, deadline, st)) break;
  }
  for (Selectable* s : sources) s->Detach(&n);
  return result;
}

// As SelectUntil without a deadline: -1 only when the stop token fired.
template <class... Cases>
int SelectStop(std::stop_token st, Cases&&... cases) {
  return SelectUntil(std::move(st), Deadline{}, std::forward<Cases>(cases)...);
}

// Blocks until a case is ready.
template <class... Cases>
int Select(Cases&&... cases) {
  return SelectUntil(std::stop_token{}, Deadline{}, std::forward<Cases>(cases)...);
}

}  // namespace rza::core::chan
