#include "core/os/cpu.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/chan/latch.h"
#include "support/seccomp.h"

namespace {

using rza::testing::RefuseSystemCalls;

cpu_set_t AffinityOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(tid, sizeof set, &set), 0);
  return set;
}

int PolicyOf(pid_t tid) { return sched_getscheduler(tid); }

// The policy a thread started now should have once limited: the batch
// policy, unless the test runs under one chosen for it, which stays.
int ExpectedPolicy() { return PolicyOf(0) == SCHED_OTHER ? SCHED_BATCH : PolicyOf(0); }

// Puts the test's thread back as it was, whatever the test did.
class RestoreScheduling {
 public:
  RestoreScheduling() : saved_(AffinityOf(0)), policy_(PolicyOf(0)) {}
  ~RestoreScheduling() {
    (void)sched_setaffinity(0, sizeof saved_, &saved_);
    const sched_param param{};
    (void)sched_setscheduler(0, policy_, &param);
  }
  const cpu_set_t& saved() const { return saved_; }

 private:
  cpu_set_t saved_;
  int policy_;
};

// A thread that reports its ID, runs `before` on itself, then waits for the
// test to end it.
class WaitingThread {
 public:
  explicit WaitingThread(const std::function<void()>& before = [] {})
      : thread_([this, before] {
          before();
          tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
          done_.Wait();
        }) {
    while (tid_ == 0) std::this_thread::yield();
  }
  ~WaitingThread() { (void)done_.Close(); }
  pid_t tid() const { return tid_; }

 private:
  std::atomic<pid_t> tid_{0};
  rza::core::chan::Latch done_;
  std::jthread thread_;
};

// Every thread, those already running included and those started later,
// ends up on the same one processor, one the process was allowed to use.
TEST(LimitToOneProcessor, HoldsForEveryThreadOldAndNew) {
  RestoreScheduling restore;
  const int expected_policy = ExpectedPolicy();
  WaitingThread old_thread;

  ASSERT_FALSE(rza::core::os::LimitToOneProcessor());

  const cpu_set_t mine = AffinityOf(0);
  ASSERT_EQ(CPU_COUNT(&mine), 1);
  cpu_set_t allowed_and_mine;
  CPU_AND(&allowed_and_mine, &mine, &restore.saved());
  EXPECT_EQ(CPU_COUNT(&allowed_and_mine), 1) << "a processor the process was not allowed";

  const cpu_set_t old = AffinityOf(old_thread.tid());
  EXPECT_TRUE(CPU_EQUAL(&old, &mine)) << "a thread started before was left out";
  cpu_set_t later;
  int later_policy = -1;
  std::thread([&] {
    later = AffinityOf(0);
    later_policy = PolicyOf(0);
  }).join();
  EXPECT_TRUE(CPU_EQUAL(&later, &mine)) << "a thread started after does not inherit it";

  // Woken threads wait for their turn: the batch policy, for all of them.
  EXPECT_EQ(PolicyOf(0), expected_policy);
  EXPECT_EQ(PolicyOf(old_thread.tid()), expected_policy) << "a thread started before was left out";
  EXPECT_EQ(later_policy, expected_policy) << "a thread started after does not inherit it";
}

// A policy other than the default was chosen on purpose and stays, as does
// a thread's nice value.
TEST(LimitToOneProcessor, KeepsAChosenPolicyAndTheNiceValue) {
  RestoreScheduling restore;
  const int expected_policy = ExpectedPolicy();
  WaitingThread idle([] {
    const sched_param param{};
    ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &param), 0);
  });
  WaitingThread reniced([] { ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0); });

  ASSERT_FALSE(rza::core::os::LimitToOneProcessor());

  EXPECT_EQ(PolicyOf(idle.tid()), SCHED_IDLE);
  EXPECT_EQ(PolicyOf(reniced.tid()), expected_policy);
  errno = 0;
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(reniced.tid())), 5);
  EXPECT_EQ(errno, 0);
}

// What a death-test child found wrong, each on a line of its own; Exit
// writes it to stderr and ends the child, with status 0 when it found
// nothing.
class ChildChecks {
 public:
  void operator()(bool ok, const std::string& what) {
    if (!ok) failures_ += what + "\n";
  }
  [[noreturn]] void Exit() const {
    std::fputs(failures_.c_str(), stderr);
    std::fflush(stderr);
    _exit(failures_.empty() ? 0 : 1);
  }

 private:
  std::string failures_;
};

// Runs `body` in a death-test child of its own, which ends with what it
// found wrong.
void InAChildOfItsOwn(const std::function<void(ChildChecks&)>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ChildChecks check;
        body(check);
        check.Exit();
      },
      ::testing::ExitedWithCode(0), "");
}

// With every policy change refused, the processor still holds for the
// caller, for a thread started before and for one started after; each
// keeps the policy it had. Runs in a process of its own: a seccomp filter
// cannot be taken back.
TEST(LimitToOneProcessorDeathTest, HoldsWhenThePolicyChangeIsRefused) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter names x86-64 system calls";
#endif
  InAChildOfItsOwn([](ChildChecks& check) {
    const int policy_before = PolicyOf(0);
    WaitingThread old_thread;
    check(RefuseSystemCalls({__NR_sched_setscheduler}, EPERM), "the seccomp filter was refused");
    const sched_param batch{};
    check(sched_setscheduler(0, SCHED_BATCH, &batch) != 0 && errno == EPERM,
          "the filter lets policy changes through");
    (void)rza::core::os::LimitToOneProcessor();

    const cpu_set_t mine = AffinityOf(0);
    check(CPU_COUNT(&mine) == 1, "the caller is on more than one processor");
    const cpu_set_t old = AffinityOf(old_thread.tid());
    check(CPU_EQUAL(&old, &mine), "a thread started before is free");
    cpu_set_t later;
    std::thread([&] { later = AffinityOf(0); }).join();
    check(CPU_EQUAL(&later, &mine), "a thread started after is free");
    check(PolicyOf(0) == policy_before, "the caller's policy changed");
    check(PolicyOf(old_thread.tid()) == policy_before, "an earlier thread's policy changed");
  });
}

// Each affinity mask the kernel gives a thread of this process now; a thread
// that ended meanwhile is left out.
std::vector<cpu_set_t> AffinityOfEveryThread() {
  std::vector<cpu_set_t> masks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (sched_getaffinity(tid, sizeof set, &set) == 0) masks.push_back(set);
  }
  return masks;
}

// Chains of threads that keep starting threads: each link starts the next
// and ends, so whatever mask one link has passes down its chain. Once
// stopped, each chain's last link waits until this goes.
class ThreadChains {
 public:
  explicit ThreadChains(int chains) : chains_(chains) {
    for (int i = 0; i < chains; ++i) Start();
  }
  ThreadChains(const ThreadChains&) = delete;
  ThreadChains& operator=(const ThreadChains&) = delete;
  ~ThreadChains() {
    Stop();
    (void)release_.Close();
    while (parked_.load() > 0) std::this_thread::yield();
  }
  // Returns once the chains have started `links` links in all.
  void WaitForLinks(int links) const {
    while (links_.load() < links) std::this_thread::yield();
  }
  // Returns once every chain's last link waits.
  void Stop() {
    stop_ = true;
    while (parked_.load() < chains_) std::this_thread::yield();
  }

 private:
  void Start() {
    std::thread([this] { Link(); }).detach();
  }
  void Link() {
    ++links_;
    if (!stop_) return Start();
    ++parked_;
    release_.Wait();
    --parked_;  // the last this link touches
  }

  const int chains_;
  std::atomic<bool> stop_{false};
  std::atomic<int> links_{0};
  std::atomic<int> parked_{0};
  rza::core::chan::Latch release_;
};

// What one run found.
enum RunResult { kAllOnOne, kOneLeftFree, kRefused, kCallerFree };

// Lets the caller use every processor in `allowed` again, starts chains of
// threads from it and limits the process while they run; once they have
// stopped, reads every thread's mask.
RunResult LimitWhileThreadsStart(const cpu_set_t& allowed) {
  constexpr int kChains = 8;
  if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) return kCallerFree;
  ThreadChains chains(kChains);
  chains.WaitForLinks(2 * kChains);
  const bool refused = static_cast<bool>(rza::core::os::LimitToOneProcessor());
  chains.Stop();
  if (refused) return kRefused;
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) != 1) return kCallerFree;
  for (const cpu_set_t& mask : AffinityOfEveryThread()) {
    if (!CPU_EQUAL(&mask, &mine)) return kOneLeftFree;
  }
  return kAllOnOne;
}

// Runs LimitWhileThreadsStart `runs` times, says on stderr what the runs
// found and ends the process: with 0 when every run left every thread on
// one processor.
[[noreturn]] void LimitManyTimes(int runs) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  (void)sched_getaffinity(0, sizeof allowed, &allowed);
  std::array<int, 4> results{};
  for (int run = 0; run < runs; ++run) ++results.at(LimitWhileThreadsStart(allowed));
  std::fprintf(stderr, "of %d runs: %d left a thread free, %d refused, %d left the caller free\n",
               runs, results[kOneLeftFree], results[kRefused], results[kCallerFree]);
  std::fflush(stderr);
  _exit(results[kAllOnOne] == runs ? 0 : 1);
}

// A thread started while the others are being limited, by one not limited
// yet, ends up on the processor too, and so do the threads it starts. The
// chains' timing decides whether a thread escapes a single reading of the
// thread list, so it takes many runs to show. They run in a process of
// their own, each after letting the caller use every processor again.
TEST(LimitToOneProcessorDeathTest, HoldsForThreadsStartedMeanwhile) {
  if (const cpu_set_t allowed = AffinityOf(0); CPU_COUNT(&allowed) < 2) {
    GTEST_SKIP() << "the process may use one processor only";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LimitManyTimes(20), ::testing::ExitedWithCode(0), "");
}

// Where the thread list cannot be read, the caller is still limited and
// on the batch policy (so threads it starts from now on are too), and the
// error says why. Runs in a process of its own: a seccomp filter cannot be
// taken back.
TEST(LimitToOneProcessorDeathTest, LimitsTheCallerWhenTheThreadListIsHidden) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter names x86-64 system calls";
#endif
  InAChildOfItsOwn([](ChildChecks& check) {
    const int expected_policy = ExpectedPolicy();
    const cpu_set_t allowed = AffinityOf(0);
    check(RefuseSystemCalls({__NR_open, __NR_openat}, EACCES), "the seccomp filter was refused");
    check(::opendir("/proc/self/task") == nullptr, "the filter lets the thread list through");

    const auto err = rza::core::os::LimitToOneProcessor();

    check(err.text() == "open /proc/self/task: permission denied", "the error: " + err.text());
    const cpu_set_t mine = AffinityOf(0);
    cpu_set_t allowed_and_mine;
    CPU_AND(&allowed_and_mine, &mine, &allowed);
    check(CPU_COUNT(&mine) == 1 && CPU_COUNT(&allowed_and_mine) == 1,
          "the caller is not on one processor it was allowed");
    check(PolicyOf(0) == expected_policy, "the caller's policy is unchanged");
  });
}

}  // namespace
