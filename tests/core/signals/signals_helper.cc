// A child process for the signal tests. Modes:
//   default  print "ready", then wait: a stop signal must end it as by default
//   each     subscribe, print "ready", print "got N" for every signal
//   each-on-task  as each, but the main thread blocks the signals, so that
//            they land on the delivering task's own thread
//   busy     subscribe, then raise three signals while the handler is busy
//            with a first one; print every call
//   sigpipe  write to a pipe without reader; print "EPIPE" when that fails
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "core/os/exit.h"
#include "core/signals/signals.h"
#include "core/task/task.h"

namespace signals = rza::core::signals;

namespace {

void Say(const std::string& s) {
  std::string line = s + "\n";
  [[maybe_unused]] ssize_t n = ::write(1, line.data(), line.size());
}

// The subscription is not observable from outside; its sign is the handler.
void AwaitSubscription() {
  for (;;) {
    struct sigaction sa;
    ::sigaction(SIGTERM, nullptr, &sa);
    if (sa.sa_handler != SIG_DFL) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Subscribe(std::function<void(int)> handler) {
  rza::core::task::Go("signals", [handler] { signals::HandleStandardSignals(handler); });
  AwaitSubscription();
}

void Busy() {
  int calls = 0;
  Subscribe([&calls](int sig) {
    Say("got " + std::to_string(sig));
    switch (++calls) {
      case 1:  // three more while busy: one waits, two are dropped
        ::raise(SIGINT);
        ::raise(SIGHUP);
        ::raise(SIGTERM);
        return;
      case 2:  // were SIGHUP still waiting, SIGTERM would now be dropped
        ::raise(SIGTERM);
        return;
      default:
        rza::core::os::Exit(0);
    }
  });
  ::raise(SIGTERM);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "default") {
    Say("ready");
    for (;;) ::pause();
  }
  if (mode == "each" || mode == "each-on-task") {
    Subscribe([](int sig) { Say("got " + std::to_string(sig)); });
    if (mode == "each-on-task") {
      sigset_t set;
      sigemptyset(&set);
      for (int sig : signals::StandardSignals) sigaddset(&set, sig);
      ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    Say("ready");
    for (;;) ::pause();
  }
  if (mode == "busy") Busy();
  if (mode == "sigpipe") {
    int p[2];
    if (::pipe(p) != 0) return 1;
    ::close(p[0]);
    if (::write(p[1], "x", 1) < 0 && errno == EPIPE) Say("EPIPE");
    rza::core::os::Exit(0);
  }
  rza::core::os::Exit(64);
}
