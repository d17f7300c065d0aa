// Opening, configuring and closing the capture handle.
#include "agents/proto/pcap/pcap.h"

#include <memory>
#include <string>

#include "core/fault/fault.h"

namespace rza::agents::proto::pcap {

using core::errors::Error;
using core::errors::Result;

// libpcap may leave its error text empty, and then the text reads e.g. "pcap_stats: failed".
std::string Pcap::Failure(const char* call, pcap_t* h) {
  const char* text = pcap_geterr(h);
  return std::string(call) + ": " + (text && *text ? text : "failed");
}

namespace {
Error Failed(const char* call, pcap_t* h) { return Error(Pcap::Failure(call, h)); }

// An empty Device is passed to libpcap as null rather than as an empty name.
const char* DeviceOrAny(const std::string& device) {
  return device.empty() ? nullptr : device.c_str();
}
}  // namespace

Pcap::~Pcap() { Close(); }

void Pcap::SetLoopCallback(LoopCallback cb) {
  std::lock_guard l(m_);
  core::fault::Check(!running_, "capture callback replaced while its loop runs");
  loopCallback_ = std::move(cb);
}

Error Pcap::Adopt(pcap_t* h, const char* call, const char* errbuf) {
  // errbuf is read only when the open call returned null.
  if (!h) return Error(std::string(call) + ": " + errbuf);
  std::lock_guard l(m_);
  if (cptr_) {
    // A second handle is closed at once so the first stays the one in use and the new one is not
    // left open.
    pcap_close(h);
    return Error(kErrAlreadyOpen);
  }
  cptr_ = h;
  // A created handle has no link type until it is activated.
  const int dlt = pcap_datalink(h);
  // A negative answer is stored as -1, the same value DatalinkType reports for a closed handle.
  datalinkType_ = dlt >= 0 ? dlt : -1;
  return {};
}

Error Pcap::OpenOffline() {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  return Adopt(pcap_open_offline(FileName.c_str(), errbuf), "pcap_open_offline", errbuf);
}

Error Pcap::OpenLive() {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  return Adopt(pcap_open_live(DeviceOrAny(Device), Snaplen, Promisc, Timeout, errbuf),
               "pcap_open_live", errbuf);
}

Error Pcap::Create() {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  return Adopt(pcap_create(DeviceOrAny(Device), errbuf), "pcap_create", errbuf);
}

Error Pcap::Activate(int32_t bufferSize) {
  std::lock_guard l(m_);
  if (!cptr_) return Error(kErrNotOpen);
  // libpcap takes these settings only before activation, so each must precede pcap_activate; the
  // first that fails ends the call with the handle still created.
  if (pcap_set_snaplen(cptr_, Snaplen) != 0) return Failed("pcap_set_snaplen", cptr_);
  if (pcap_set_promisc(cptr_, Promisc) != 0) return Failed("pcap_set_promisc", cptr_);
  if (pcap_set_timeout(cptr_, Timeout) != 0) return Failed("pcap_set_timeout", cptr_);
  if (bufferSize > 0 && pcap_set_buffer_size(cptr_, bufferSize) != 0) {
    return Failed("pcap_set_buffer_size", cptr_);
  }
  if (pcap_activate(cptr_) < 0) return Failed("pcap_activate", cptr_);
  // Read again: only the activated handle has a link type.
  datalinkType_ = pcap_datalink(cptr_);
  return {};
}

int32_t Pcap::DatalinkType() const {
  std::lock_guard l(m_);
  return datalinkType_;
}

Error Pcap::SetDatalink(int32_t dlt) {
  std::lock_guard l(m_);
  if (!cptr_) return Error(kErrNotOpen);
  // The running handler reads the link type without the lock.
  if (running_) return Error(kErrLoopRunning);
  if (pcap_set_datalink(cptr_, dlt) < 0) return Failed("pcap_set_datalink", cptr_);
  // Stored so the next loop decodes frames with the new type.
  datalinkType_ = dlt;
  return {};
}

Result<int32_t> Pcap::Snapshot() const {
  std::lock_guard l(m_);
  if (!cptr_) return {0, Error(kErrNotOpen)};
  const int n = pcap_snapshot(cptr_);
  if (n < 0) return {0, Failed("pcap_snapshot", cptr_)};
  return {n, {}};
}

Error Pcap::ApplyFilters() {
  if (Filters.empty()) return {};
  std::string expr;
  for (const auto& f : Filters) {
    if (Filters.size() == 1) {
      expr = f;
    } else {
      // Filters {"tcp port 3306", "tcp port 5432"} become "(tcp port 3306) or (tcp port 5432)"; a
      // single filter is used without parentheses.
      expr += (expr.empty() ? "(" : " or (") + f + ")";
    }
  }
  // The expression is built before the lock is taken; only the handle calls run under it.
  std::lock_guard l(m_);
  if (!cptr_) return Error(kErrNotOpen);
  if (running_) return Error(kErrLoopRunning);
  bpf_program prog{};
  if (pcap_compile(cptr_, &prog, expr.c_str(), 1, PCAP_NETMASK_UNKNOWN) < 0) {
    return Failed("pcap_compile", cptr_);
  }
  const int rc = pcap_setfilter(cptr_, &prog);
  // libpcap keeps its own copy once the filter is set, so the compiled program is freed whether or
  // not setting it succeeded.
  pcap_freecode(&prog);
  if (rc < 0) return Failed("pcap_setfilter", cptr_);
  return {};
}

Result<Stats> Pcap::GetStats() const {
  std::lock_guard l(m_);
  if (!cptr_) return {{}, Error(kErrNotOpen)};
  pcap_stat ps{};
  if (pcap_stats(cptr_, &ps) < 0) return {{}, Failed("pcap_stats", cptr_)};
  // Only these three of libpcap's counters are copied out.
  return {{ps.ps_recv, ps.ps_drop, ps.ps_ifdrop}, {}};
}

void Pcap::BreakLoop() {
  // Issued right here, under the lock that Close takes before it frees the
  // handle, so that no break can reach a closed handle.
  std::lock_guard l(m_);
  if (cptr_) pcap_breakloop(cptr_);
}

void Pcap::Close() {
  std::unique_lock l(m_);
  if (!cptr_) return;
  if (running_) {
    // The loop's own thread would wait here for a loop that cannot return while it waits.
    core::fault::Check(runner_ != std::this_thread::get_id(),
                       "capture handle closed from inside its own loop");
    pcap_breakloop(cptr_);
    // The wait releases m_, so the loop's EndRun can take it, clear running_ and notify idle_.
    idle_.wait(l, [this] { return !running_; });
    if (!cptr_) return;  // a concurrent Close got there first
  }
  pcap_close(cptr_);
  cptr_ = nullptr;
  // -1, so DatalinkType reports a closed handle as it did before opening.
  datalinkType_ = -1;
}

uint32_t Pcap::PktErr(pkt::PktDecodeStatus s) const {
  const auto i = static_cast<size_t>(s);
  // The status's numeric value indexes the counters; one past their count is a fault.
  core::fault::Check(i < pktErr_.size(), "capture error counter index out of range");
  return pktErr_[i].load(std::memory_order_relaxed);
}

Result<std::vector<std::string>> Pcap::FindAllDevs() {
  char errbuf[PCAP_ERRBUF_SIZE] = "";
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, errbuf) < 0) {
    return {{}, Error(std::string("pcap_findalldevs: ") + errbuf)};
  }
  // Frees libpcap's list on every return after this point; the names are copied into strings
  // before it goes.
  const std::unique_ptr<pcap_if_t, void (*)(pcap_if_t*)> owned(all, pcap_freealldevs);
  std::vector<std::string> names;
  // A device without a name is listed as an empty string.
  for (pcap_if_t* d = all; d; d = d->next) names.emplace_back(d->name ? d->name : "");
  return {std::move(names), {}};
}

std::string Pcap::LibVersion() { return pcap_lib_version(); }

}  // namespace rza::agents::proto::pcap
