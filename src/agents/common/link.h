#pragma once
// The inter-agent link: a Unix-domain stream connection between two agents
// on one host, with a set of connection handlers run on it, restarted when
// the connection is replaced or a handler asks for it, until the owner asks
// the link to stop. The passive side listens, the active side dials; this
// program is the passive side of the query-sample link.
//
//   auto link = common::ConnectAgents(path, "connectToSniffer", false, runner, {handler});
//   ...
//   link.exitRequest->Close();        // stop
//   link.exitCompleted->Take();       // returns once the link and its handlers are done
//
// Handlers run in tasks of their own (one per handler per connection),
// outside the fault-tolerant runner: a fault in a handler ends the process.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents/common/unix_socket.h"
#include "core/chan/chan.h"
#include "core/chan/latch.h"
#include "core/clock/clock.h"

namespace rza::agents::common {

// What a handler asks of the link when it returns.
using CommFuncExitcode = uint8_t;
// The connection is finished: drop it and start every handler again on the next one.
inline constexpr CommFuncExitcode kCommRestart = 0;
// This handler is finished for good; the others go on.
inline constexpr CommFuncExitcode kCommDone = 1;
// Any other value stops the whole link.

// A signal that several parties may close; only the first close counts.
class MulticloseChan {
 public:
  explicit MulticloseChan(std::string name) : Name(std::move(name)) {}
  void close() { ch_.Close(); }
  bool isClosed() const { return ch_.IsClosed(); }
  // The signal itself, to wait on or select over.
  core::chan::Latch& Ch() { return ch_; }

  const std::string Name;

 private:
  core::chan::Latch ch_;
};

// A handler: given the connection and the restart signal of that connection
// (closed when another handler of it restarts or stops the link, or when the
// link stops; the handler only waits on it), it returns its exit code.
using CommFunc = std::function<CommFuncExitcode(const std::shared_ptr<UnixConn>& conn,
                                                core::chan::Latch& restart)>;

// Runs the link's body in a task of its own.
using Runner = std::function<void(std::function<void()> body)>;

// The owner's ends of a link: send a value on, or close, exitRequest to stop
// it; exitCompleted is closed once it has stopped and every handler returned.
struct LinkHandles {
  std::shared_ptr<core::chan::Chan<bool>> exitRequest;
  std::shared_ptr<core::chan::Chan<bool>> exitCompleted;
};

// Starts a link and returns at once. `checkinName` (when not empty) is the
// check-in task name under which the link reports "Started", "OK", "Error"
// and "Exited". Without a runner the body runs under the fault-tolerant
// runner with its default options. With no handlers nothing is started and
// exitCompleted is already closed.
//
// Set-up errors end the process with a FATAL line (status 1): on the passive
// side a path that is a bare file name or a file directly under "/" ("invalid
// socket path"), a run directory that cannot be made, a socket that cannot be
// bound, made private (mode 0700) or listened on.
LinkHandles ConnectAgents(const std::string& socket, std::string_view checkinName, bool active,
                          const Runner& runner, std::vector<CommFunc> userf,
                          core::clock::Clock& clock = core::clock::Real());

// The line logged on every 240th failure to accept or dial in a row.
inline constexpr std::string_view kAcceptFailed = "error accepting connection:";
inline constexpr std::string_view kDialFailed = "error dialing connection:";

}  // namespace rza::agents::common
