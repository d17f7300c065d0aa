#pragma once
// The query-sample link from the capture agent: the socket on which it
// connects, and the per-connection handler that reads its records and queues
// them without ever making it wait.
//
// The entry routine wires it up as
//
//   auto cts = metricagent::ConnectToSniffer(
//       metricagent::SnifferSocketPath(RunDir, Config.Name, HostID),
//       [](std::function<void()> body) { GoRobust("connectToSniffer", std::move(body)); },
//       {metricagent::SnifferHandler(querySamples)});
//   ctsCloser->Store({cts.exitRequest, cts.exitCompleted});

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents/common/link.h"
#include "api-client/records.h"
#include "core/chan/chan.h"
#include "core/gob/stream.h"

namespace rza::agents::metricagent {

// The query-sample queue (capacity 256): the link's handlers put, the
// uploader takes.
using QuerySampleQueue = core::chan::Chan<std::shared_ptr<api_client::QuerySample>>;

inline constexpr std::string_view kConnectToSnifferTask = "connectToSniffer";
inline constexpr std::string_view kCollectQuerySamplesTask = "collectQuerySamples";

// <runDir>/<program>_<hostID>/ipc.
std::string SnifferSocketPath(std::string_view runDir, std::string_view program, uint64_t hostID);

// Starts the passive side of the link on `socket` with the check-in name
// "connectToSniffer", the given runner and handlers, and returns the stop
// pair for the stop handle: close exitRequest to stop; exitCompleted closes
// once the service has stopped.
common::LinkHandles ConnectToSniffer(const std::string& socket, const common::Runner& runner,
                                     std::vector<common::CommFunc> handlers);

// The per-connection work: check-in "collectQuerySamples" from "Started" to
// "Exited", the records of the connection read and queued (see handleSampleConn).
void CollectQuerySamples(const std::shared_ptr<common::UnixConn>& conn, QuerySampleQueue& q,
                         bool blocking);

// Reads records until the stream ends or fails ("error reading sample:" and
// the error at WARN, also at a clean end). Blocking puts wait for room;
// otherwise a full queue drops the record: one WARN line per run of drops,
// then one INFO line with the count once a put succeeds again.
void handleSampleConn(const std::shared_ptr<common::UnixConn>& conn, QuerySampleQueue& q,
                      bool blocking);

// handleSampleConn's loop over any byte source.
void handleSamples(core::gob::ByteSource& src, QuerySampleQueue& q, bool blocking);

// The one handler of this program's link: CollectQuerySamples without
// blocking, then the restart code.
common::CommFunc SnifferHandler(QuerySampleQueue& q);

}  // namespace rza::agents::metricagent
