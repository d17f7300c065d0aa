/*
 * Runs the shutdown for one signal. The event post and the optional extra handler each run in
 * their own task. Both report their end on one shared two-slot channel, and the caller waits on
 * that channel until a single deadline. The exit line's markers depend on which reports arrived: a
 * task that has not reported keeps its timeout marker, where the event's is preset and the extra's
 * is built from the state slot.
 */
#include "agents/signals/signals.h"

#include <csignal>

#include <fmt/format.h>

#include "agents/checkin/checkin.h"
#include "core/chan/chan.h"
#include "core/os/exit.h"
#include "core/task/task.h"
#include "log/log.h"

namespace rza::agents::signals {

namespace {
// The value each task puts on the channel, so the wait loop can tell which one ended.
enum Finished { kEventDone = 1, kExtraDone = 2 };

// Written by the extra task before it reports kExtraDone, read after.
struct ExtraOutcome {
  bool panicked = false;
  bool clean = false;
};
}  // namespace

std::string SignalText(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return fmt::format("signal {}", sig);
  }
}

std::string RunShutdown(int sig, const Shutdown& s, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so all waits together take at most `limit`, not `limit` per
  // report.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string signal_text = SignalText(sig);
  // Both tasks report here when they end; it never fills, so neither blocks.
  auto finished = std::make_shared<core::chan::Chan<int>>(2);

  std::string message =
      fmt::format("{} {} stopped: signal received ({})", s.program, s.version, signal_text);
  // The lambda holds copies of the shared pointers and the message, so a task still running after
  // RunShutdown returns keeps what it uses.
  core::task::Go("shutdownEvent", [events = s.events, host = s.host_id, message, finished] {
    checkin::SendShutdownEvent(*events, host, message);
    finished->Put(kEventDone);
  });

  auto outcome = std::make_shared<ExtraOutcome>();
  // With no extra handler no task starts and extra_marker stays "", so the line ends in the event
  // marker followed by a blank.
  bool extra_running = static_cast<bool>(s.extra);
  if (extra_running) {
    core::task::Go("shutdownExtra", [extra = s.extra, slot = s.slot, sig, outcome, finished] {
      try {
        outcome->clean = extra(sig, *slot);
      } catch (...) {
        outcome->panicked = true;
      }
      finished->Put(kExtraDone);
    });
  }

  // Starts as the timeout marker and changes only when the event task's report arrives.
  std::string event_marker(kEventTimeout);
  std::string extra_marker;
  bool event_running = true;
  while (extra_running || event_running) {
    int which = 0;
    // Any status but kOk ends the wait; e.g. slot text "waiting for ticker" gives
    // "[extra:timeout:waiting for ticker]".
    if (finished->TakeUntil(which, deadline) != core::chan::Status::kOk) {
      if (extra_running) extra_marker = fmt::format("{}{}]", kExtraTimeoutPrefix, s.slot->Text());
      break;
    }
    if (which == kEventDone) {
      event_running = false;
      event_marker = kEventSent;
    } else {
      extra_running = false;
      // A caught exception wins over the returned value; otherwise the handler's bool picks clean
      // or dirty.
      extra_marker = outcome->panicked ? kExtraPanic : outcome->clean ? kExtraClean : kExtraDirty;
    }
  }
  return fmt::format("{} version {} exiting on {} {} {}", s.program, s.version, signal_text,
                     event_marker, extra_marker);
}

void ExitOnSignal(int sig, const Shutdown& s) {
  std::string line = RunShutdown(sig, s);
  log::Printf("{}", line);
  core::os::Exit(0);
}

}  // namespace rza::agents::signals
