#include "core/signals/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/fault/fault.h"
#include "core/os/errno.h"
#include "core/signals/waiting.h"

namespace rza::core::signals {

namespace {
// Wakes the delivering task through a pipe: one byte per queued signal. A
// byte may outlive its signal (taken before the task slept); the task then
// wakes once for nothing and looks again.
class PipeWake final : public Wake {
 public:
  void Open() {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      fault::Raise("signal pipe: " + os::ErrnoText(errno));
    }
    // The reading end blocks; only the writer (the signal handler) must not.
    ::fcntl(wake[0], F_SETFL, 0);
    read_ = wake[0];
    // Published after the pipe is made, so that a handler running on
    // another thread sees it made.
    write_.store(wake[1], std::memory_order_release);
  }

  void Notify() noexcept override {
    // A full pipe already holds wake-ups enough.
    char b = 0;
    [[maybe_unused]] ssize_t n = ::write(write_.load(std::memory_order_acquire), &b, 1);
  }

  void Wait() override {
    for (;;) {
      // A signal may land on this thread while it sleeps. Sleeping in poll
      // rather than in read lets the ThreadSanitizer runtime, which holds
      // back signals outside the calls it knows to block, run the handler
      // at once instead of after a next call that never comes.
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        fault::Raise("signal pipe: " + os::ErrnoText(errno));
      }
      char b;
      ssize_t n = ::read(read_, &b, 1);
      if (n == 1) return;
      if (n < 0 && errno == EINTR) continue;
      fault::Raise("signal pipe: " + os::ErrnoText(n < 0 ? errno : EPIPE));
    }
  }

 private:
  std::atomic<int> write_{-1};
  int read_ = -1;
};

PipeWake g_wake;
WaitingSignal g_waiting(g_wake);
std::atomic<bool> g_subscribed{false};

void OnSignal(int sig) {
  int saved = errno;
  g_waiting.Offer(sig);
  errno = saved;
}

void Subscribe() {
  if (g_subscribed.exchange(true)) fault::Raise("standard signals are already handled");
  g_wake.Open();
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : StandardSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : StandardSignals) ::sigaction(sig, &sa, nullptr);
}

[[gnu::constructor]] void IgnoreBrokenPipeAtStart() { IgnoreBrokenPipe(); }
}  // namespace

void HandleStandardSignals(const std::function<void(int)>& handler) {
  Subscribe();
  for (;;) handler(g_waiting.Take());
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace rza::core::signals
