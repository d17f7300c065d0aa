#pragma once
// The standard termination signals, delivered one at a time to a handler
// running in an ordinary task, and the process-wide disposition of SIGPIPE.

#include <array>
#include <csignal>
#include <functional>

namespace rza::core::signals {

// SIGHUP, SIGINT, SIGTERM, in this order.
inline constexpr std::array<int, 3> StandardSignals = {SIGHUP, SIGINT, SIGTERM};

// Subscribes to StandardSignals with a queue of one, then for ever takes the
// next signal and calls `handler` with it in the calling task. From the
// subscription on the signals no longer end the process; before it they keep
// their default action. A signal that arrives while one is already waiting is
// dropped, so while the handler runs at most one more waits. Called at most
// once per process (a second call is a fault).
[[noreturn]] void HandleStandardSignals(const std::function<void(int)>& handler);

// Ignores SIGPIPE for the whole process: a write to a closed pipe or socket
// fails with EPIPE instead of ending the process. Done before main runs in
// every program that links this package; idempotent.
void IgnoreBrokenPipe();

}  // namespace rza::core::signals
