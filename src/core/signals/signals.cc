#include "core/signals/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/fault/fault.h"
#include "core/os/errno.h"

namespace rza::core::signals {

namespace {
// The queue of one: the waiting signal (0 when none) and a pipe that carries
// one byte per waiting signal to wake the delivering task.
std::atomic<int> g_waiting{0};
// Published after the pipe is made, so that a handler running on another
// thread sees it made.
std::atomic<int> g_wake_write{-1};
int g_wake_read = -1;
std::atomic<bool> g_subscribed{false};

static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

void OnSignal(int sig) {
  int saved = errno;
  int none = 0;
  if (g_waiting.compare_exchange_strong(none, sig)) {
    char b = 0;
    [[maybe_unused]] ssize_t n = ::write(g_wake_write.load(std::memory_order_acquire), &b, 1);
  }
  errno = saved;
}

void Subscribe() {
  if (g_subscribed.exchange(true)) fault::Raise("standard signals are already handled");
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    fault::Raise("signal pipe: " + os::ErrnoText(errno));
  }
  // The reading end blocks; only the writer (the signal handler) must not.
  ::fcntl(wake[0], F_SETFL, 0);
  g_wake_read = wake[0];
  g_wake_write.store(wake[1], std::memory_order_release);
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : StandardSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : StandardSignals) ::sigaction(sig, &sa, nullptr);
}

int Next() {
  for (;;) {
    char b;
    ssize_t n = ::read(g_wake_read, &b, 1);
    if (n == 1) return g_waiting.exchange(0);
    if (n < 0 && errno == EINTR) continue;
    fault::Raise("signal pipe: " + os::ErrnoText(n < 0 ? errno : EPIPE));
  }
}

[[gnu::constructor]] void IgnoreBrokenPipeAtStart() { IgnoreBrokenPipe(); }
}  // namespace

void HandleStandardSignals(const std::function<void(int)>& handler) {
  Subscribe();
  for (;;) handler(Next());
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace rza::core::signals
