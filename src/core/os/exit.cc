#include "core/os/exit.h"

#include <unistd.h>

#include <atomic>

namespace rza::core::os {

namespace {
constexpr int kMaxHooks = 8;
std::atomic<ExitHook> g_hooks[kMaxHooks];
std::atomic<int> g_count{0};
std::atomic<bool> g_exiting{false};
}  // namespace

void AddExitHook(ExitHook hook) noexcept {
  int i = g_count.fetch_add(1);
  if (i < kMaxHooks) g_hooks[i].store(hook);
}

void Exit(int status) noexcept {
  // Only the first caller runs the hooks; a second one (another task ending
  // the process at the same time) must not flush concurrently.
  if (!g_exiting.exchange(true)) {
    int n = g_count.load();
    for (int i = 0; i < n && i < kMaxHooks; ++i) {
      if (ExitHook h = g_hooks[i].load()) h();
    }
  }
  ::_exit(status);
}

}  // namespace rza::core::os
