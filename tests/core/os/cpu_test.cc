#include "core/os/cpu.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "core/chan/latch.h"

namespace {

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

// From now on the kernel refuses this thread (and threads it starts) every
// change of a scheduling policy, as a container runtime's seccomp filter
// may; false when the filter cannot be installed.
bool RefusePolicyChanges() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setscheduler, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// With every policy change refused, the processor still holds for the
// caller, for a thread started before and for one started after; each
// keeps the policy it had. Runs in a process of its own: a seccomp filter
// cannot be taken back.
TEST(LimitToOneProcessorDeathTest, HoldsWhenThePolicyChangeIsRefused) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter names x86-64 system calls";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string failures;
        auto check = [&](bool ok, const char* what) {
          if (!ok) failures += std::string(what) + "\n";
        };
        const int policy_before = PolicyOf(0);
        WaitingThread old_thread;
        check(RefusePolicyChanges(), "the seccomp filter was refused");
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
        std::fputs(failures.c_str(), stderr);
        std::fflush(stderr);
        _exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
