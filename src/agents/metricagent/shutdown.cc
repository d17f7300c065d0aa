#include "agents/metricagent/shutdown.h"

#include "core/task/task.h"

namespace rza::agents::metricagent {

bool Shutdown(const ShutdownHandles& h, signals::StateSlot& slot) {
  auto connection_severed = std::make_shared<core::chan::Latch>();
  core::task::Go("ctsCloser", [closer = h.socket_service, connection_severed] {
    (void)closer->Close();  // never fails: it only waits for the service to stop
    connection_severed->Close();
  });

  // While the ticker stops, the status shows which subscribers hold it back.
  slot.SetPrinted([ticker = h.ticker] { return ticker->String(); });
  h.ticker->Stop();
  std::stop_source cancel = h.cancel_connect_to_db;
  cancel.request_stop();
  // Every writer of the sample queue is a ticker subscriber: after the
  // finish signal none is left.
  h.ticker->FinishCh().Wait();
  h.samples->Close();

  slot.SetText(std::string(kWaitSendToAggrExited));
  h.send_to_aggr_exited->Take();
  slot.SetText(std::string(kWaitConnectionSevered));
  connection_severed->Wait();
  h.query_samples->Close();
  slot.SetText(std::string(kWaitExitedConnectToDB));
  h.exited_connect_to_db->Wait();
  return true;
}

signals::ExtraHandler NewShutdownProcedure(ShutdownHandles h) {
  return [h = std::move(h)](int, signals::StateSlot& slot) { return Shutdown(h, slot); };
}

}  // namespace rza::agents::metricagent
