#pragma once
// The shared state of one run of a link's body (internal to link*.cc).

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agents/common/link.h"
#include "core/chan/waitgroup.h"

namespace rza::agents::common::link_internal {

// Failures to accept or dial: a WARN line on every 240th, a pause after each.
inline constexpr int kWarnEvery = 240;
inline constexpr std::chrono::milliseconds kRetryPause{250};

struct LinkState {
  LinkState(std::string socket_, std::string checkin_, core::clock::Clock& clock_,
            LinkHandles handles_, std::vector<CommFunc> handlers_)
      : socket(std::move(socket_)),
        checkinName(std::move(checkin_)),
        clock(clock_),
        handles(std::move(handles_)),
        handlers(std::move(handlers_)) {}

  const std::string socket;
  const std::string checkinName;
  core::clock::Clock& clock;
  const LinkHandles handles;
  std::shared_ptr<MulticloseChan> intExit;

  // Guarded by mu: the connection slots, the current restart signal, the
  // handler list (a handler finished for good is blanked in place).
  std::mutex mu;
  std::shared_ptr<UnixConn> conn;
  std::shared_ptr<UnixConn> prevConn;
  std::shared_ptr<MulticloseChan> restart;
  std::vector<CommFunc> handlers;
  std::shared_ptr<UnixListener> listener;

  // Running handler tasks (and, on the passive side, a pending accept).
  core::chan::WaitGroup wg;

  // Closes the internal exit request and cuts a retry pause short.
  void Stop() {
    intExit->close();
    stop.request_stop();
  }
  std::stop_source stop;

  void Checkin(std::string_view status) const;
};

// Closes the connection in `slot`, if any, and empties the slot (mu held).
void closeConnOnce(std::shared_ptr<UnixConn>& slot);

// Drops the blanked handlers; true when none is left (mu held).
bool pruneHandlers(LinkState& s);

// Starts one task per handler on the current connection with a new restart
// signal named `restartName`, unless the slot is empty or the link is
// stopping (mu held).
void startHandlers(const std::shared_ptr<LinkState>& s, std::string_view restartName, bool passive);

// Waits for a stop request or the internal exit request, then runs `closeAll`
// under mu, waits for every counted task and closes exitCompleted.
void startWatcher(const std::shared_ptr<LinkState>& s, std::function<void(LinkState&)> closeAll);

void connectAgentsPassive(const std::shared_ptr<LinkState>& s);
void connectAgentsActive(const std::shared_ptr<LinkState>& s);

}  // namespace rza::agents::common::link_internal
