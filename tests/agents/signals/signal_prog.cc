// A small program for the signal layer's tests: the signal task with a
// shutdown procedure chosen on the command line, against the API at a given
// base URI.
//
//   signal_prog BASE_URI MODE
//
// MODE: "clean" (returns true after 100 ms), "stuck" (puts sendToAggrExited in
// the slot and never returns), "panic" (faults). Prints "ready" once the
// signals are subscribed (SIGTERM no longer has its default action).

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "agents/signals/signals.h"
#include "core/chan/latch.h"
#include "core/fault/fault.h"
#include "core/http/transport.h"
#include "core/task/task.h"

namespace api = rza::api_client;
namespace sig = rza::agents::signals;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: signal_prog BASE_URI MODE\n");
    return 2;
  }
  const std::string mode = argv[2];
  api::SetBaseURI(argv[1]);
  auto client = api::NewClient("signal-token");  // over the process's own transport

  sig::ExtraHandler extra = [mode](int, sig::StateSlot& slot) -> bool {
    if (mode == "stuck") {
      slot.SetText("sendToAggrExited");
      rza::core::chan::Latch never;
      never.Wait();
    }
    if (mode == "panic") rza::core::fault::Raise("procedure failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  };
  rza::core::task::Go("ready", [] {
    for (;;) {
      struct sigaction now = {};
      ::sigaction(SIGTERM, nullptr, &now);
      if (now.sa_handler != SIG_DFL) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("ready\n");
    std::fflush(stdout);
  });
  // The signal task runs beside the entry task, as in the agent, whose entry
  // task ends up parked. (ThreadSanitizer delivers a signal only to a thread
  // inside a blocking call it knows; the parked entry task is in one, the
  // signal task's read of its wake pipe is not.)
  rza::core::task::Go("signals", [client, extra] {
    sig::HandleStandardSignals(client, 7, "ro-zavur-azereza", "1.0.0", extra);
  });
  rza::core::chan::Latch().Wait();
}
