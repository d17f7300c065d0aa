/*
 * Reads query-sample records from a capture-agent connection and queues them. SnifferHandler's
 * closure calls CollectQuerySamples for each connection, which brackets the work with check-in
 * status. handleSampleConn then wraps the connection as a byte source for handleSamples, the
 * decode-and-queue loop. The loop ends at the first decode error, the stream's end included, after
 * which the handler asks the link for a restart.
 */
#include "agents/metricagent/sniffer.h"

#include <fmt/format.h>

#include "agents/checkin/state.h"
#include "agents/metricagent/sample_decoder.h"
#include "core/fault/fault.h"
#include "log/log.h"

namespace rza::agents::metricagent {

namespace {

// The decoder's view of the connection.
class ConnSource final : public core::gob::ByteSource {
 public:
  explicit ConnSource(const std::shared_ptr<common::UnixConn>& conn) : conn_(conn) {}
  core::errors::Result<size_t> Read(char* p, size_t n) override { return conn_->Read(p, n); }

 private:
  // Holds a reference to the caller's shared_ptr, not a copy, so the source is valid only while
  // handleSampleConn's conn parameter lives, which covers the whole loop.
  const std::shared_ptr<common::UnixConn>& conn_;
};

void Status(std::string_view word) { checkin::Update(kCollectQuerySamplesTask, word, ""); }

}  // namespace

std::string SnifferSocketPath(std::string_view runDir, std::string_view program, uint64_t hostID) {
  return fmt::format("{}/{}_{}/ipc", runDir, program, hostID);
}

common::LinkHandles ConnectToSniffer(const std::string& socket, const common::Runner& runner,
                                     std::vector<common::CommFunc> handlers) {
  return common::ConnectAgents(socket, kConnectToSnifferTask, false, runner, std::move(handlers));
}

void CollectQuerySamples(const std::shared_ptr<common::UnixConn>& conn, QuerySampleQueue& q,
                         bool blocking) {
  Status(checkin::kStarted);
  // The destructor reports Exited however the function is left, an exception included.
  struct ExitOnLeave {
    ~ExitOnLeave() { Status(checkin::kExited); }
  } exit_on_leave;
  handleSampleConn(conn, q, blocking);
}

void handleSampleConn(const std::shared_ptr<common::UnixConn>& conn, QuerySampleQueue& q,
                      bool blocking) {
  ConnSource src(conn);
  handleSamples(src, q, blocking);
}

void handleSamples(core::gob::ByteSource& src, QuerySampleQueue& q, bool blocking) {
  SampleDecoder dec(src);
  // Counts records discarded since the last successful put. For example, three full-queue attempts
  // warn once; the next success logs "after discarding 3" and resets the count.
  uint32_t drops = 0;
  for (;;) {
    auto [sample, err] = dec.Next();
    if (err) {
      Status(checkin::kError);
      log::Warnln("error reading sample:", err);
      return;
    }
    if (blocking) {
      q.Put(std::move(sample));
      Status(checkin::kOK);
      continue;
    }
    // Without blocking, TryPut returns at once; any status other than kOk or kWouldBlock ends the
    // process.
    switch (q.TryPut(std::move(sample))) {
      case core::chan::Status::kOk:
        Status(checkin::kOK);
        if (drops != 0) {
          log::Println("collectQuerySamples: queued sample successfully after discarding", drops);
          drops = 0;
        }
        break;
      case core::chan::Status::kWouldBlock:
        Status(checkin::kError);
        if (drops++ == 0) log::Warnln("collectQuerySamples: cannot queue sample");
        break;
      default:
        // The queue closes only after the link has stopped.
        core::fault::Raise("send on closed channel");
    }
  }
}

common::CommFunc SnifferHandler(QuerySampleQueue& q) {
  // Captures q by reference, so the queue must outlive the link's handlers.
  return [&q](const std::shared_ptr<common::UnixConn>& conn, core::chan::Latch&) {
    CollectQuerySamples(conn, q, false);
    return common::kCommRestart;
  };
}

}  // namespace rza::agents::metricagent
