// The per-packet handlers and the loops that run them.
//
// libpcap calls the handlers from its C frames, which an exception must not
// cross: the handlers are noexcept, keep whatever the decode or the callback
// raises, break the loop, and the loop's caller raises it again.
#include <memory>
#include <string>

#include "agents/proto/pcap/pcap.h"
#include "core/fault/fault.h"

namespace rza::agents::proto::pcap {

using core::errors::Error;
using core::errors::Result;
using pkt::PktDecodeStatus;

namespace {
// The handlers are exported: a caller may run them from its own libpcap
// loop on the same handle beside ours, so an update is one atomic addition
// (a load and a store would lose the frames counted in between).
void Bump(std::atomic<uint32_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

template <class Work>
void Pcap::Guarded(Work&& work) noexcept {
  // After a fault the loop is ending; frames libpcap still hands over are
  // counted but not looked at.
  if (fault_) return;
  bool stop = false;
  try {
    stop = work();
  } catch (...) {
    fault_ = std::current_exception();
    stop = true;
  }
  // NextEx reads one frame; a break there would only linger on the handle
  // and end the next loop before its first frame.
  if (stop && !inNextEx_) BreakLoop();
}

void goCallbackLoop(u_char* user, const pcap_pkthdr* h, const u_char* bytes) noexcept {
  auto& p = *reinterpret_cast<Pcap*>(user);
  Bump(p.pktCnt_);
  p.Guarded([&] {
    const std::unique_ptr<pkt::TcpPacket> seg = pkt::NewPacket2(*h, bytes, p.datalinkType_);
    if (!seg) {
      Bump(p.pktErr_[static_cast<size_t>(PktDecodeStatus::kUnknown)]);
      return false;
    }
    return p.loopCallback_(*seg);
  });
}

void goCallbackLoopAllocless(u_char* user, const pcap_pkthdr* h, const u_char* bytes) noexcept {
  auto& p = *reinterpret_cast<Pcap*>(user);
  Bump(p.pktCnt_);
  p.Guarded([&] {
    const PktDecodeStatus s = pkt::NewPacketAllocless(*h, bytes, p.datalinkType_, p.Packet);
    if (s != PktDecodeStatus::kOk) {
      Bump(p.pktErr_[static_cast<size_t>(s)]);
      return false;
    }
    return p.loopCallback_(p.Packet);
  });
}

pcap_handler getCallbackLoop() { return goCallbackLoop; }
pcap_handler getCallbackLoopAllocless() { return goCallbackLoopAllocless; }

namespace {
pcap_handler HandlerFor(Handler h) {
  return h == Handler::kAllocating ? getCallbackLoop() : getCallbackLoopAllocless();
}
}  // namespace

pcap_t* Pcap::BeginRun(const char*& err) {
  std::lock_guard l(m_);
  if (!cptr_) {
    err = kErrNotOpen;
    return nullptr;
  }
  if (running_) {
    err = kErrLoopRunning;
    return nullptr;
  }
  core::fault::Check(static_cast<bool>(loopCallback_), "capture loop started without a callback");
  running_ = true;
  runner_ = std::this_thread::get_id();
  return cptr_;
}

void Pcap::EndRun() {
  {
    std::lock_guard l(m_);
    running_ = false;
    runner_ = {};
  }
  idle_.notify_all();
}

void Pcap::RaiseKeptFault() {
  if (!fault_) return;
  std::exception_ptr e = std::move(fault_);
  fault_ = nullptr;
  std::rethrow_exception(e);
}

Result<LoopEnd> Pcap::Loop(int count, Handler handler) {
  const char* err = nullptr;
  pcap_t* h = BeginRun(err);
  if (!h) return {LoopEnd::kDone, Error(err)};
  const int rc = pcap_loop(h, count, HandlerFor(handler), reinterpret_cast<u_char*>(this));
  // Read before EndRun: from then on a Close may free the handle.
  std::string failure = rc == PCAP_ERROR ? Failure("pcap_loop", h) : std::string();
  EndRun();
  RaiseKeptFault();
  if (!failure.empty()) return {LoopEnd::kDone, Error(std::move(failure))};
  return {rc == PCAP_ERROR_BREAK ? LoopEnd::kBroken : LoopEnd::kDone, {}};
}

Result<Next> Pcap::NextEx(Handler handler) {
  const char* err = nullptr;
  pcap_t* h = BeginRun(err);
  if (!h) return {Next::kEnd, Error(err)};
  pcap_pkthdr* hdr = nullptr;
  const u_char* data = nullptr;
  const int rc = pcap_next_ex(h, &hdr, &data);
  if (rc == 1) {
    inNextEx_ = true;
    HandlerFor(handler)(reinterpret_cast<u_char*>(this), hdr, data);
    inNextEx_ = false;
  }
  std::string failure = rc < 0 && rc != PCAP_ERROR_BREAK ? Failure("pcap_next_ex", h) : "";
  EndRun();
  RaiseKeptFault();
  if (!failure.empty()) return {Next::kEnd, Error(std::move(failure))};
  if (rc == 1) return {Next::kFrame, {}};
  return {rc == 0 ? Next::kTimeout : Next::kEnd, {}};
}

}  // namespace rza::agents::proto::pcap
