/*
 * Starts an inter-agent link. ConnectAgents makes the handles and runs a body that creates the
 * LinkState, reports check-ins and enters the passive or active loop. The helpers start one task
 * per handler on each connection, plus a watcher. On a stop, the watcher closes the restart signal
 * and the connections, waits on wg and closes exitCompleted. Connection slots, the restart signal
 * and the handler list are shared under s->mu.
 */
#include "agents/common/link.h"

#include "agents/checkin/state.h"
#include "agents/common/link_state.h"
#include "core/chan/select.h"
#include "core/task/task.h"
#include "robustly/robustly.h"

namespace rza::agents::common {

namespace link_internal {

void LinkState::Checkin(std::string_view status) const {
  if (!checkinName.empty()) checkin::Update(checkinName, status, "");
}

void closeConnOnce(std::shared_ptr<UnixConn>& slot) {
  if (!slot) return;
  slot->Close();
  slot.reset();
}

bool pruneHandlers(LinkState& s) {
  // Handlers blanked by kCommDone are erased only here. The loops call this after wg.Wait, when no
  // task still holds an index into the list.
  std::erase_if(s.handlers, [](const CommFunc& f) { return !f; });
  return s.handlers.empty();
}

void startHandlers(const std::shared_ptr<LinkState>& s, std::string_view restartName,
                   bool passive) {
  // With no connection or a stopping link, no task starts and the current restart signal is kept.
  if (!s->conn || s->intExit->isClosed()) return;
  s->restart = std::make_shared<MulticloseChan>(std::string(restartName));
  for (size_t i = 0; i < s->handlers.size(); ++i) {
    // Add comes before the task starts, so a concurrent Wait cannot miss it.
    s->wg.Add();
    std::shared_ptr<UnixConn> conn = s->conn;
    std::shared_ptr<MulticloseChan> restart = s->restart;
    CommFunc f = s->handlers[i];
    core::task::Go("link-handler", [s, conn, restart, f, i, passive] {
      CommFuncExitcode code = f(conn, restart->Ch());
      {
        std::lock_guard<std::mutex> l(s->mu);
        // The handler's own connection and signal: when a new peer has
        // replaced this connection, the current ones belong to it.
        if (code == kCommDone) {
          // The handler is blanked in place rather than erased, so the indices held by sibling
          // tasks stay valid.
          s->handlers[i] = nullptr;
          // On the passive side the link stops once every handler is done; the active loop leaves
          // that to pruneHandlers.
          if (passive && std::all_of(s->handlers.begin(), s->handlers.end(),
                                     [](const CommFunc& h) { return !h; })) {
            s->Stop();
          }
        } else {
          // Closing this handler's own connection and signal wakes its siblings; any code other
          // than kCommRestart also stops the link.
          conn->Close();
          restart->close();
          if (code != kCommRestart) s->Stop();
        }
      }
      s->wg.Done();
    });
  }
}

void startWatcher(const std::shared_ptr<LinkState>& s, std::function<void(LinkState&)> closeAll) {
  core::task::Go("link-watcher", [s, closeAll = std::move(closeAll)] {
    core::chan::Select(
        core::chan::OnTake(*s->handles.exitRequest, [&](std::optional<bool>) { s->Stop(); }),
        core::chan::OnClose(s->intExit->Ch(), [] {}));
    {
      std::lock_guard<std::mutex> l(s->mu);
      // The signal first: a handler that the close wakes finds it closed.
      if (s->restart) s->restart->close();
      closeAll(*s);
    }
    // The wait happens outside mu, because handler tasks take mu before calling Done.
    s->wg.Wait();
    s->handles.exitCompleted->TryClose();
  });
}

}  // namespace link_internal

LinkHandles ConnectAgents(const std::string& socket, std::string_view checkinName, bool active,
                          const Runner& runner, std::vector<CommFunc> userf,
                          core::clock::Clock& clock) {
  using namespace link_internal;
  LinkHandles h{std::make_shared<core::chan::Chan<bool>>(0),
                std::make_shared<core::chan::Chan<bool>>(0)};
  // With no handlers, nothing runs, and the owner's Take on exitCompleted returns at once.
  if (userf.empty()) {
    h.exitCompleted->Close();
    return h;
  }
  std::string checkin(checkinName);
  // The clock is captured by reference, so it must outlive the body.
  auto body = [socket, checkin, active, h, userf = std::move(userf), &clock] {
    auto s = std::make_shared<LinkState>(socket, checkin, clock, h, userf);
    s->Checkin(checkin::kStarted);
    s->intExit = std::make_shared<MulticloseChan>(active ? "intActive" : "intPassive");
    // The guard runs when the body returns or unwinds, stopping the link so the watcher can
    // finish.
    struct OnLeave {
      LinkState& s;
      ~OnLeave() {
        s.Stop();
        s.Checkin(checkin::kExited);
      }
    } on_leave{*s};
    if (active) {
      connectAgentsActive(s);
    } else {
      connectAgentsPassive(s);
    }
  };
  if (runner) {
    runner(std::move(body));
  } else {
    core::task::Go("ConnectAgents", [body = std::move(body)] { robustly::Run(body); });
  }
  return h;
}

}  // namespace rza::agents::common
