#include "core/os/cpu.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/chan/latch.h"

namespace {

cpu_set_t AffinityOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(tid, sizeof set, &set), 0);
  return set;
}

// Puts the test process back as it was, whatever the test did.
class RestoreAffinity {
 public:
  RestoreAffinity() : saved_(AffinityOf(0)) {}
  ~RestoreAffinity() { (void)sched_setaffinity(0, sizeof saved_, &saved_); }
  const cpu_set_t& saved() const { return saved_; }

 private:
  cpu_set_t saved_;
};

// Every thread, those already running included and those started later,
// ends up on the same one processor, one the process was allowed to use.
TEST(LimitToOneProcessor, HoldsForEveryThreadOldAndNew) {
  RestoreAffinity restore;
  std::atomic<pid_t> old_tid{0};
  rza::core::chan::Latch done;
  std::jthread old_thread([&] {
    old_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    done.Wait();
  });
  while (old_tid == 0) std::this_thread::yield();

  ASSERT_FALSE(rza::core::os::LimitToOneProcessor());

  const cpu_set_t mine = AffinityOf(0);
  ASSERT_EQ(CPU_COUNT(&mine), 1);
  cpu_set_t allowed_and_mine;
  CPU_AND(&allowed_and_mine, &mine, &restore.saved());
  EXPECT_EQ(CPU_COUNT(&allowed_and_mine), 1) << "a processor the process was not allowed";

  const cpu_set_t old = AffinityOf(old_tid);
  EXPECT_TRUE(CPU_EQUAL(&old, &mine)) << "a thread started before was left out";
  cpu_set_t later;
  std::thread([&] { later = AffinityOf(0); }).join();
  EXPECT_TRUE(CPU_EQUAL(&later, &mine)) << "a thread started after does not inherit it";
  (void)done.Close();
}

}  // namespace
