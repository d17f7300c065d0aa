/*
 * Polls the gone check once per period and, the first time it reports true, warns, waits the grace
 * period and exits with status 0.
 */
#include "agents/sys/ps/watchdog.h"

#include "log/log.h"

namespace rza::agents::sys::ps {

void pidWatchdog(ns_pid pid, const WatchdogOptions& opt) {
  core::clock::Clock& clock = opt.clock ? *opt.clock : core::clock::Real();
  log::Debugln(kWatchdogStart, pid, ")");
  for (;;) {
    clock.Sleep(opt.period);
    if (!opt.gone()) continue;
    log::Warnln("PID", pid, kDisappeared);
    clock.Sleep(opt.grace);
    opt.exit(0);
    return;
  }
}

}  // namespace rza::agents::sys::ps
