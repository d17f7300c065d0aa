#pragma once
// The capture handle: libpcap's handle with the per-packet handlers that
// decode each frame into a TCP segment and hand it to a callback.
//
//   pcap::Pcap cap;
//   cap.FileName = "traffic.pcap";
//   if (auto err = cap.OpenOffline()) return err;
//   cap.SetLoopCallback([&](pkt::TcpPacket& seg) { keep(seg); return false; });
//   auto [end, err] = cap.Loop(-1, pcap::Handler::kAllocless);
//
// The callback runs on the thread that runs the loop and must copy what it
// keeps: the allocation-free handler reuses one record for every frame, and
// every payload points into libpcap's buffer. It returns true to end the loop.
//
// A fault raised by the callback never unwinds through libpcap: the handler
// keeps it, ends the loop, and Loop (or NextEx) raises it again.

#include <pcap/pcap.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/proto/pcap/pkt/packet.h"
#include "core/errors/error.h"

namespace rza::agents::proto::pcap {

// Receives every decoded segment; true asks the loop to stop.
using LoopCallback = std::function<bool(pkt::TcpPacket&)>;

// The per-packet handler a loop runs.
enum class Handler {
  kAllocating,  // a new record per frame (pkt::NewPacket2)
  kAllocless,   // the handle's own record, reused (pkt::NewPacketAllocless)
};

// How a loop ended without error.
enum class LoopEnd {
  kDone,    // the count was reached or the capture file ended
  kBroken,  // BreakLoop, a callback returning true, or Close
};

// What one NextEx call found.
enum class Next {
  kFrame,    // one frame went through the handler
  kTimeout,  // the live capture's read time-out passed without a frame
  kEnd,      // the capture file ended, or the read was broken off
};

// libpcap's statistics of a live capture.
struct Stats {
  uint32_t Received = 0;
  uint32_t Dropped = 0;
  uint32_t IfDropped = 0;
};

// Error texts.
inline constexpr const char* kErrNotOpen = "capture handle is not open";
inline constexpr const char* kErrAlreadyOpen = "capture handle is already open";
inline constexpr const char* kErrLoopRunning = "capture loop is running";

class Pcap;

// The per-packet handlers, of libpcap's pcap_handler form; `user` must be
// the Pcap whose capture is read.
void goCallbackLoop(u_char* user, const pcap_pkthdr* h, const u_char* bytes) noexcept;
void goCallbackLoopAllocless(u_char* user, const pcap_pkthdr* h, const u_char* bytes) noexcept;
pcap_handler getCallbackLoop();
pcap_handler getCallbackLoopAllocless();

class Pcap {
 public:
  Pcap() = default;
  Pcap(const Pcap&) = delete;
  Pcap& operator=(const Pcap&) = delete;
  // Closes the handle (see Close).
  ~Pcap();

  std::string FileName;              // capture file to read (OpenOffline)
  std::string Device;                // interface to capture on (OpenLive, Create)
  std::vector<std::string> Filters;  // joined with "or" by ApplyFilters

 private:
  LoopCallback loopCallback_;
  pcap_t* cptr_ = nullptr;
  // Guards cptr_, running_ and datalinkType_; never held while libpcap's
  // loop runs, so BreakLoop and Close can reach a running loop.
  mutable std::mutex m_;

 public:
  pkt::TcpPacket Packet;  // the allocation-free handler's record

 private:
  int32_t datalinkType_ = -1;

 public:
  int32_t Snaplen = 0;  // 0 or less: libpcap's maximum
  int32_t Promisc = 0;
  int32_t Timeout = 0;  // read time-out in milliseconds

 private:
  std::atomic<uint32_t> pktCnt_{0};
  std::array<std::atomic<uint32_t>, pkt::kPktDecodeStatusCount> pktErr_{};

 public:
  // Sets the callback; only while no loop runs.
  void SetLoopCallback(LoopCallback cb);

  // Opens FileName for reading (pcap_open_offline).
  core::errors::Error OpenOffline();
  // Opens Device for live capture with Snaplen, Promisc and Timeout
  // (pcap_open_live).
  core::errors::Error OpenLive();
  // Creates a live handle on Device that Activate starts (pcap_create); the
  // way to set a buffer size or a link type before capturing.
  core::errors::Error Create();
  // Applies Snaplen, Promisc, Timeout and, when positive, `bufferSize` in
  // bytes to a created handle and activates it. libpcap's warnings count as
  // success.
  core::errors::Error Activate(int32_t bufferSize = 0);

  // The link type decoded frames are read as: the handle's own after
  // opening, or the one SetDatalink chose (-1 when not open).
  int32_t DatalinkType() const;
  // Asks libpcap for link type `dlt` (pcap_set_datalink).
  core::errors::Error SetDatalink(int32_t dlt);
  // libpcap's snapshot length of the open handle.
  core::errors::Result<int32_t> Snapshot() const;
  // Compiles Filters, joined as "(f1) or (f2) ...", and sets the result as
  // the handle's filter. No filters: nothing to do.
  core::errors::Error ApplyFilters();
  // libpcap's statistics (live captures only).
  core::errors::Result<Stats> GetStats() const;

  // Runs pcap_loop with the chosen handler until `count` frames went
  // through it (a count of 0 or less: no limit), the file ends or the loop
  // is broken. A fault raised by the callback is raised again here once the
  // loop has ended. One loop per handle at a time.
  core::errors::Result<LoopEnd> Loop(int count, Handler handler);
  // Reads one frame with pcap_next_ex and runs it through the chosen handler.
  core::errors::Result<Next> NextEx(Handler handler);

  // Ends a running loop at libpcap's next check; callable from the callback
  // or from any task. Nothing happens when the handle is closed.
  void BreakLoop();
  // Breaks a running loop, waits until it has returned and closes the
  // handle; later calls do nothing. Closing from inside the callback is a
  // fault.
  void Close();

  // Frames handed to a handler.
  uint32_t PktCnt() const { return pktCnt_.load(std::memory_order_relaxed); }
  // Frames that failed with status `s` (the allocating handler counts every
  // failure as kUnknown).
  uint32_t PktErr(pkt::PktDecodeStatus s) const;

  // The names of the capture devices (pcap_findalldevs).
  static core::errors::Result<std::vector<std::string>> FindAllDevs();
  // libpcap's version text.
  static std::string LibVersion();
  // "call: " and libpcap's error text of handle `h`.
  static std::string Failure(const char* call, pcap_t* h);

 private:
  friend void goCallbackLoop(u_char*, const pcap_pkthdr*, const u_char*) noexcept;
  friend void goCallbackLoopAllocless(u_char*, const pcap_pkthdr*, const u_char*) noexcept;

  // Takes a handle that pcap_open_* or pcap_create returned (null: the
  // call failed with `errbuf`).
  core::errors::Error Adopt(pcap_t* h, const char* call, const char* errbuf);
  // Marks a loop as running on this thread and hands out the handle; null
  // with `err` set when it cannot run.
  pcap_t* BeginRun(const char*& err);
  void EndRun();
  void RaiseKeptFault();
  // Runs one frame's work (decode, callback) for a handler: its fault is
  // kept for RaiseKeptFault and ends the loop, as does a true result.
  template <class Work>
  void Guarded(Work&& work) noexcept;

  bool running_ = false;
  std::thread::id runner_;
  std::condition_variable idle_;
  // Touched only by the thread that runs the loop: the callback's kept
  // fault, and whether NextEx (not a loop) is running, where there is no
  // loop to break.
  std::exception_ptr fault_;
  bool inNextEx_ = false;
};

}  // namespace rza::agents::proto::pcap
