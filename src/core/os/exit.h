#pragma once
// Ending the process. Tasks run on detached threads until the very end, so
// the process never unwinds static state: it flushes what must be flushed
// (the log) and calls _exit.

namespace rza::core::os {

using ExitHook = void (*)();

// Registers a hook that Exit runs before _exit (at most 8; later ones are ignored).
void AddExitHook(ExitHook hook) noexcept;

// Runs the exit hooks once, then ends the process with `status`.
[[noreturn]] void Exit(int status) noexcept;

}  // namespace rza::core::os
