// One million frames through pcap_loop: the allocation-free handler (decode
// into the handle's record, then a callback) against a loop whose handler
// does nothing, both reading the same capture file. The difference is what
// decoding costs per frame. Allocations made while the loop runs are counted
// through this program's own operator new.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agents/proto/pcap/pcap.h"
#include "core/digest/alloc_count.h"
#include "pkt/frames.h"

namespace {

namespace pcap = rza::agents::proto::pcap;
namespace pkt = rza::agents::proto::pcap::pkt;
using namespace pkt::testing;  // NOLINT: the frame builders

constexpr int kFrames = 1'000'000;

// Loopback-like traffic: TCP with timestamps, small payloads, one in four
// segments over IPv6.
std::vector<Bytes> Mix() {
  return {
      Eth({0x0800}, IPv4(Tcp({.offsetWords = 8, .payload = "GET /status HTTP/1.1\r\n"}))),
      Eth({0x0800}, IPv4(Tcp({.flags = 0x010, .offsetWords = 8, .payload = ""}))),
      Eth({0x86DD}, IPv6(Tcp({.offsetWords = 8, .payload = "ok:11"}))),
      Eth({0x8100, 0x0800}, IPv4(Tcp({.payload = "tagged request body"}))),
  };
}

// The capture file, written once per run and removed at exit.
class CaptureFile {
 public:
  CaptureFile() {
    char dir[] = "/tmp/rza-pcap-bench-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    dir_ = dir;
    path_ = dir_ + "/frames.pcap";
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* out = pcap_dump_open(dead, path_.c_str());
    if (!out) std::abort();
    const std::vector<Bytes> mix = Mix();
    for (int i = 0; i < kFrames; ++i) {
      const Bytes& f = mix[static_cast<size_t>(i) % mix.size()];
      pcap_pkthdr h{};
      h.ts.tv_sec = 1700000000 + i / 1000;
      h.ts.tv_usec = i % 1000;
      h.caplen = h.len = static_cast<bpf_u_int32>(f.size());
      pcap_dump(reinterpret_cast<u_char*>(out), &h, f.data());
    }
    pcap_dump_close(out);
    pcap_close(dead);
  }
  ~CaptureFile() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

const CaptureFile& File() {
  static const CaptureFile file;
  return file;
}

void PerFrame(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["per_frame"] = benchmark::Counter(
      kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void EmptyHandler(u_char* user, const pcap_pkthdr*, const u_char*) {
  ++*reinterpret_cast<uint64_t*>(user);
}

void BM_EmptyCallbackLoop(benchmark::State& state) {
  const std::string& path = File().path();
  uint64_t seen = 0;
  for (auto _ : state) {
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* h = pcap_open_offline(path.c_str(), errbuf);
    pcap_loop(h, -1, EmptyHandler, reinterpret_cast<u_char*>(&seen));
    pcap_close(h);
  }
  benchmark::DoNotOptimize(seen);
  PerFrame(state);
}
BENCHMARK(BM_EmptyCallbackLoop)->Unit(benchmark::kMillisecond);

void RunHandleLoop(benchmark::State& state, pcap::Handler handler) {
  const std::string& path = File().path();
  uint64_t bytes = 0;
  uint64_t allocs = 0;
  for (auto _ : state) {
    pcap::Pcap cap;
    cap.FileName = path;
    if (cap.OpenOffline()) {
      state.SkipWithError("cannot open the capture file");
      return;
    }
    cap.SetLoopCallback([&bytes](pkt::TcpPacket& p) {
      bytes += p.Payload.size() + p.Seq;
      return false;
    });
    const uint64_t before = rza::bench::digest::AllocCount();
    auto r = cap.Loop(-1, handler);
    allocs += rza::bench::digest::AllocCount() - before;
    if (r.err || cap.PktCnt() != kFrames) {
      state.SkipWithError("the loop did not decode every frame");
      return;
    }
  }
  benchmark::DoNotOptimize(bytes);
  PerFrame(state);
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * kFrames);
}

void BM_AlloclessHandlerLoop(benchmark::State& state) {
  RunHandleLoop(state, pcap::Handler::kAllocless);
}
BENCHMARK(BM_AlloclessHandlerLoop)->Unit(benchmark::kMillisecond);

void BM_AllocatingHandlerLoop(benchmark::State& state) {
  RunHandleLoop(state, pcap::Handler::kAllocating);
}
BENCHMARK(BM_AllocatingHandlerLoop)->Unit(benchmark::kMillisecond);

// The decoder alone, on frames already in memory.
void BM_NewPacketAllocless(benchmark::State& state) {
  const std::vector<Bytes> mix = Mix();
  pkt::TcpPacket seg;
  size_t i = 0;
  for (auto _ : state) {
    const Bytes& f = mix[i];
    i = i + 1 == mix.size() ? 0 : i + 1;
    pcap_pkthdr h{};
    h.caplen = h.len = static_cast<bpf_u_int32>(f.size());
    benchmark::DoNotOptimize(pkt::NewPacketAllocless(h, f.data(), pkt::kLinkEthernet, seg));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewPacketAllocless);

}  // namespace
