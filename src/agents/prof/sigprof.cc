#include "agents/prof/sigprof.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/os/errno.h"

namespace rza::agents::prof::sigprof {

namespace {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// One frame walk from inside the handler. The walk starts in the handler
// itself; the interrupted frame is the one the unwinder marks as reached
// through a signal frame, and its address is the exact instruction, which
// gets one added so that every address kept is return-address-like.
struct Walk {
  uintptr_t pcs[kMaxDepth + 16];
  int n = 0;
  int signal_at = -1;
};

_Unwind_Reason_Code Step(_Unwind_Context* ctx, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  int before = 0;
  uintptr_t ip = _Unwind_GetIPInfo(ctx, &before);
  if (ip == 0) return _URC_END_OF_STACK;
  if (before != 0 && w->signal_at < 0) {
    w->signal_at = w->n;
    ip += 1;
  }
  w->pcs[w->n++] = ip;
  return w->n < static_cast<int>(std::size(w->pcs)) ? _URC_NO_REASON : _URC_NORMAL_STOP;
}

// Writes the interrupted stack into `out` (kMaxDepth entries); returns its depth.
int Unwind(uintptr_t* out) {
  Walk w;
  _Unwind_Backtrace(Step, &w);
  // Without a signal frame (a sanitizer runtime may call the handler itself
  // later on), everything below the handler is the best there is.
  int from = w.signal_at >= 0 ? w.signal_at : 1;
  int depth = 0;
  for (int i = from; i < w.n && depth < kMaxDepth; ++i) out[depth++] = w.pcs[i];
  return depth;
}

// The CPU sample ring.
enum SlotState : int { kEmpty, kWriting, kFull };
struct Slot {
  std::atomic<int> state{kEmpty};
  int depth = 0;
  uintptr_t pcs[kMaxDepth];
};
constexpr size_t kSlots = 1024;  // ten seconds of one busy thread
Slot g_ring[kSlots];
std::atomic<uint64_t> g_next{0};
std::atomic<uint64_t> g_lost{0};
std::atomic<bool> g_cpu{false};
std::atomic<int> g_in_flight{0};

// The one pending stack request.
enum DumpState : int { kIdle, kRequested, kCapturing, kDone };
struct Dump {
  std::atomic<int> state{kIdle};
  std::atomic<int> tid{0};
  int depth = 0;
  uintptr_t pcs[kMaxDepth];
};
Dump g_dump;
std::mutex g_dump_mu;

std::mutex g_install_mu;
bool g_installed = false;

void RecordCpu() {
  g_in_flight.fetch_add(1);
  if (g_cpu.load()) {
    Slot& s = g_ring[g_next.fetch_add(1, std::memory_order_relaxed) % kSlots];
    int expected = kEmpty;
    if (s.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) {
      s.depth = Unwind(s.pcs);
      s.state.store(kFull, std::memory_order_release);
    } else {
      g_lost.fetch_add(1, std::memory_order_relaxed);
    }
  }
  g_in_flight.fetch_sub(1);
}

void ServeDump() {
  if (g_dump.state.load(std::memory_order_acquire) != kRequested) return;
  if (g_dump.tid.load(std::memory_order_relaxed) != ::gettid()) return;
  int expected = kRequested;
  if (!g_dump.state.compare_exchange_strong(expected, kCapturing, std::memory_order_acquire))
    return;
  g_dump.depth = Unwind(g_dump.pcs);
  g_dump.state.store(kDone, std::memory_order_release);
}

void OnSigprof(int, siginfo_t* si, void*) {
  const int saved = errno;
  if (si->si_code == SI_TKILL) {
    ServeDump();  // a stack request sent to this thread alone
  } else if (si->si_code == SI_KERNEL) {
    RecordCpu();  // the profiling timer
  }
  errno = saved;
}

bool HandledElsewhere(const struct sigaction& sa) {
  if (sa.sa_flags & SA_SIGINFO) return sa.sa_sigaction != nullptr;
  return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

core::errors::Error Errno(const char* what) {
  return core::errors::New(std::string(what) + ": " + core::os::Strerror(errno));
}
}  // namespace

core::errors::Error Install() {
  std::lock_guard<std::mutex> g(g_install_mu);
  if (g_installed) return {};
  struct sigaction old {};
  if (::sigaction(SIGPROF, nullptr, &old) != 0) return Errno("sigaction");
  if (HandledElsewhere(old)) return core::errors::New("SIGPROF is handled elsewhere");
  // Warm up: bind the unwinder's and gettid's entry points and let the
  // unwinder set up whatever it sets up on first use, outside any signal.
  {
    uintptr_t scratch[kMaxDepth];
    (void)Unwind(scratch);
    (void)::gettid();
  }
  struct sigaction sa {};
  sa.sa_sigaction = OnSigprof;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGPROF, &sa, nullptr) != 0) return Errno("sigaction");
  g_installed = true;
  return {};
}

core::errors::Error StartCpu() {
  if (auto err = Install()) return err;
  bool expected = false;
  if (!g_cpu.compare_exchange_strong(expected, true))
    return core::errors::New("cpu profiling already in use");
  Drain([](std::span<const uintptr_t>) {});  // nothing left from an earlier run
  const suseconds_t us = 1000000 / kHz;
  struct itimerval it {};
  it.it_interval.tv_usec = us;
  it.it_value.tv_usec = us;
  if (::setitimer(ITIMER_PROF, &it, nullptr) != 0) {
    auto err = Errno("setitimer");
    g_cpu.store(false);
    return err;
  }
  return {};
}

void StopCpu() {
  struct itimerval off {};
  ::setitimer(ITIMER_PROF, &off, nullptr);
  g_cpu.store(false);
  // A handler that saw the flag still set may be writing its sample.
  while (g_in_flight.load() != 0) std::this_thread::yield();
}

bool CpuRunning() { return g_cpu.load(); }

size_t Drain(const std::function<void(std::span<const uintptr_t>)>& fn) {
  // Nothing can have completed since the last scan when no slot was claimed
  // since and none was being written then: an idle process is not scanned.
  // (A slot claimed just before the last scan but not yet marked as being
  // written waits for the next claim, or for the scan after sampling stops.)
  static uint64_t seen_next = ~uint64_t{0};
  static bool seen_writing = false;
  const uint64_t next = g_next.load(std::memory_order_acquire);
  if (g_cpu.load() && next == seen_next && !seen_writing) return 0;
  size_t n = 0;
  bool writing = false;
  for (Slot& s : g_ring) {
    const int state = s.state.load(std::memory_order_acquire);
    if (state == kWriting) writing = true;
    if (state != kFull) continue;
    fn(std::span<const uintptr_t>(s.pcs, static_cast<size_t>(s.depth)));
    s.state.store(kEmpty, std::memory_order_release);
    ++n;
  }
  seen_next = next;
  seen_writing = writing;
  return n;
}

uint64_t Lost() { return g_lost.load(std::memory_order_relaxed); }

std::optional<std::vector<uintptr_t>> ThreadStack(int tid, std::chrono::milliseconds timeout) {
  if (Install()) return std::nullopt;
  std::lock_guard<std::mutex> g(g_dump_mu);
  g_dump.tid.store(tid, std::memory_order_relaxed);
  g_dump.state.store(kRequested, std::memory_order_release);
  if (::tgkill(::getpid(), tid, SIGPROF) != 0) {
    g_dump.state.store(kIdle);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (g_dump.state.load(std::memory_order_acquire) != kDone) {
    if (std::chrono::steady_clock::now() >= deadline) {
      int expected = kRequested;
      if (g_dump.state.compare_exchange_strong(expected, kIdle)) return std::nullopt;
      // The thread is writing its stack just now: it finishes without waiting.
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  std::vector<uintptr_t> out(g_dump.pcs, g_dump.pcs + g_dump.depth);
  g_dump.state.store(kIdle, std::memory_order_release);
  return out;
}

}  // namespace rza::agents::prof::sigprof
