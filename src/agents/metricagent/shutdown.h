#pragma once
// The program's shutdown procedure, which the signal layer runs (beside the
// shutdown event, within its time limit) when the process is told to stop.
// It ends the tasks in the order that lets every queued sample reach the
// aggregator: no queue is closed while a task may still write to it.

#include <memory>
#include <stop_token>

#include "agents/common/polytick/ticker.h"
#include "agents/metricagent/cts_closer.h"
#include "agents/metricagent/queues.h"
#include "agents/signals/signals.h"
#include "core/chan/latch.h"

namespace rza::agents::metricagent {

// The steps the status slot names while the procedure waits in them.
inline constexpr std::string_view kWaitSendToAggrExited = "sendToAggrExited";
inline constexpr std::string_view kWaitConnectionSevered = "connectionSevered";
inline constexpr std::string_view kWaitExitedConnectToDB = "exitedConnectToDB";

// What the procedure stops and waits for; all live for the whole run.
struct ShutdownHandles {
  std::shared_ptr<CtsCloser> socket_service;
  std::shared_ptr<common::polytick::Ticker> ticker;
  std::stop_source cancel_connect_to_db;
  SampleQueue* samples = nullptr;
  ExitQueue* send_to_aggr_exited = nullptr;
  QuerySampleQueue* query_samples = nullptr;
  core::chan::Latch* exited_connect_to_db = nullptr;
};

// Stops the socket service (in a task of its own), stops the ticker and
// cancels the connection loop, waits for the ticker's last subscriber,
// closes the sample queue and waits until the aggregator sender has drained
// it, waits for the socket service, closes the query-sample queue and waits
// for the connection loop. Writes each wait into `slot`. Returns true.
bool Shutdown(const ShutdownHandles& h, signals::StateSlot& slot);

// The procedure bound to its handles, as the signal layer takes it.
signals::ExtraHandler NewShutdownProcedure(ShutdownHandles h);

}  // namespace rza::agents::metricagent
