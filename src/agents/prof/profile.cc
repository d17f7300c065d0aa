/*
 * Runs the self-profiling loop. The option names one of five profile kinds and an interval, and
 * each cycle sets that kind up, waits the interval on the environment's clock, captures and
 * encodes the profile and hands it to the sender. The heap and block rates are process-wide, hence
 * RateRestore.
 */
#include "agents/prof/profile.h"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "agents/prof/collect.h"
#include "agents/prof/encode.h"
#include "agents/prof/heap.h"
#include "agents/prof/option.h"
#include "core/blockprof/blockprof.h"
#include "core/gofmt/gofmt.h"
#include "log/log.h"

namespace rza::agents::prof {

namespace {
constexpr char kBadType[] = "prof: bad profile type in option '{}'";
constexpr char kCpuStart[] = "prof: error starting CPU profile: {}";
constexpr char kWillSend[] = "will send {} profile every {}";
constexpr char kSentOK[] = "sent profile OK";

// Sampling rates set for the whole run of a heap or block profile.
constexpr int64_t kHeapRate = 4096;  // bytes between samples, on average
constexpr int64_t kBlockRate = 10;   // nanoseconds blocked between samples, on average

enum class Kind { kCpu, kHeap, kBlock, kGoroutine, kThreadCreate };

std::optional<Kind> KindOf(std::string_view type) {
  if (type == "cpu") return Kind::kCpu;
  if (type == "heap") return Kind::kHeap;
  if (type == "block") return Kind::kBlock;
  if (type == "goroutine") return Kind::kGoroutine;
  if (type == "threadcreate") return Kind::kThreadCreate;
  return std::nullopt;
}

// Puts the process-wide sampling rates back as they were.
class RateRestore {
 public:
  RateRestore() : heap_(heap::Rate()), block_(core::blockprof::Rate()) {}
  ~RateRestore() {
    heap::SetRate(heap_);
    core::blockprof::SetRate(block_);
  }
  RateRestore(const RateRestore&) = delete;
  RateRestore& operator=(const RateRestore&) = delete;

 private:
  int64_t heap_;
  int64_t block_;
};

// Stop is called once per recorder, and Run starts a fresh recorder in every CPU cycle.
Profile Capture(Kind kind, CpuRecorder* cpu) {
  switch (kind) {
    case Kind::kCpu:
      return cpu->Stop();
    case Kind::kHeap:
      return HeapProfile();
    case Kind::kBlock:
      return BlockProfile();
    case Kind::kGoroutine:
      return GoroutineProfile();
    case Kind::kThreadCreate:
      return ThreadCreateProfile();
  }
  return {};
}
}  // namespace

core::errors::Error Run(const Env& env, std::string_view option) {
  auto [req, err] = ParseOption(option);
  if (err) return err;
  log::Printf(kWillSend, req.type, core::gofmt::Dur{req.interval_ns});
  const std::optional<Kind> kind = KindOf(req.type);
  if (!kind) return core::errors::New(fmt::format(kBadType, option));

  // Reads both rates before the loop changes them, and its destructor restores them on every
  // return below, including the stop and CPU-start returns.
  RateRestore restore;
  Encoder encoder;
  std::string buffer;  // the profile of one cycle, dropped after its upload
  for (;;) {
    std::unique_ptr<CpuRecorder> cpu;
    if (*kind == Kind::kCpu) {
      auto [rec, cerr] = CpuRecorder::Start();
      if (cerr) return core::errors::New(fmt::format(kCpuStart, cerr));
      cpu = std::move(rec);
    } else if (*kind == Kind::kHeap) {
      // Set every cycle; at kHeapRate 4096, a cycle that allocates 40 MiB yields about 10240
      // samples.
      heap::SetRate(kHeapRate);
    } else if (*kind == Kind::kBlock) {
      core::blockprof::SetRate(kBlockRate);
    }

    // A stop request returns no error, and that cycle's profile is neither captured nor sent.
    if (!env.clock->Sleep(std::chrono::nanoseconds(req.interval_ns), env.stop)) return {};

    log::Debug("sending ", req.type, " profile");
    auto [bytes, eerr] = encoder.Encode(Capture(*kind, cpu.get()));
    buffer = std::move(bytes);
    // An encoding error skips the upload and is logged like a send error, and the loop goes on
    // either way.
    core::errors::Error serr = eerr ? eerr : env.send(req.type, buffer);
    if (serr) {
      log::Warn(serr);
    } else {
      log::Print(kSentOK);
    }
    // Swapping with an empty string releases the capacity too, so no profile bytes are held during
    // the next wait.
    std::string().swap(buffer);
  }
}

}  // namespace rza::agents::prof
