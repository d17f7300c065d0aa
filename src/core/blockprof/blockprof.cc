/*
 * Keeps one process-wide table from captured call stacks to wait counts and nanoseconds, guarded
 * by a single mutex. Record reads the rate from a relaxed atomic, samples short waits against it,
 * and adds to the table. Snapshot copies the table under the same mutex.
 */
#include "core/blockprof/blockprof.h"

#include <map>
#include <mutex>
#include <random>

#include "core/fault/fault.h"

namespace rza::core::blockprof {

namespace detail {
std::atomic<int64_t> g_rate{0};
}

namespace {
struct Totals {
  int64_t count = 0;
  int64_t ns = 0;
};

std::mutex g_mu;
std::map<std::vector<uintptr_t>, Totals>& Table() {
  static auto* t = new std::map<std::vector<uintptr_t>, Totals>();  // outlives every task
  return *t;
}

// True with probability d/rate.
bool Chosen(int64_t d, int64_t rate) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  // A draw from [0, rate): with d 250 and rate 1000, a draw below 250 is chosen, a 1 in 4 chance.
  return std::uniform_int_distribution<int64_t>(0, rate - 1)(rng) < d;
}
}  // namespace

// A negative rate is stored as 0, which switches recording off.
void SetRate(int64_t ns) { detail::g_rate.store(ns > 0 ? ns : 0, std::memory_order_relaxed); }

void Record(int64_t blocked_ns) {
  const int64_t rate = Rate();
  // Negative durations are ignored.
  if (rate <= 0 || blocked_ns < 0) return;
  if (blocked_ns < rate) {
    if (!Chosen(blocked_ns, rate)) return;
    blocked_ns = rate;
  }
  fault::Stack st = fault::Stack::Capture(1);
  std::vector<uintptr_t> key(static_cast<size_t>(st.size()));
  for (int i = 0; i < st.size(); ++i) key[i] = reinterpret_cast<uintptr_t>(st.frame(i));
  std::lock_guard<std::mutex> g(g_mu);
  // A new stack gets a zeroed Totals entry here.
  Totals& t = Table()[std::move(key)];
  t.count++;
  t.ns += blocked_ns;
}

std::vector<Entry> Snapshot() {
  std::lock_guard<std::mutex> g(g_mu);
  std::vector<Entry> out;
  out.reserve(Table().size());
  for (const auto& [stack, t] : Table()) out.push_back(Entry{stack, t.count, t.ns});
  return out;
}

}  // namespace rza::core::blockprof
