/*
 * Go starts each task on a detached thread that lists itself in a process-wide list under one
 * mutex, runs its function, turns any escaping exception into Crash, then unlists itself and
 * closes the latch its Handle waits on. Live copies that list under the same mutex. Crash writes
 * the report to standard error and exits with status 2.
 */
#include "core/task/task.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "core/os/exit.h"

namespace rza::core::task {

namespace {
// Never destroyed: a detached task may still end while the process runs its
// static destructors (a test's main returning), and then still unlists itself.
std::mutex& g_mu = *new std::mutex;
std::list<Info>& g_live = *new std::list<Info>;

// write may take fewer bytes than asked, so the loop resumes at `off`; on an error or a write of
// zero bytes it gives up and the report may be cut short.
void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}
}  // namespace

void Crash(const std::string& where, const std::exception_ptr& e) {
  std::string report = "panic: " + fault::Describe(e) + "\n\n" + "task " + where + ":\n" +
                       fault::CurrentStack(e).ToString();
  WriteAll(2, report);
  os::Exit(2);
}

Handle Go(std::string name, std::function<void()> fn) {
  auto done = std::make_shared<chan::Latch>();
  // Captured here, on the caller's thread, before the new thread exists.
  fault::Stack created = fault::Stack::Capture(1);
  // The latch is shared with the Handle, so it lives until both the thread and every Handle copy
  // let it go.
  std::thread t([name = std::move(name), fn = std::move(fn), done, created]() mutable {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    std::list<Info>::iterator me;
    {
      std::lock_guard<std::mutex> g(g_mu);
      // std::list iterators stay valid while other tasks insert and erase, so `me` can be erased
      // later.
      me =
          g_live.insert(g_live.end(), Info{name, static_cast<int>(::syscall(SYS_gettid)), created});
    }
    try {
      fn();
    } catch (...) {
      // Crash never returns, so a faulting task is never unlisted and its latch never closes.
      Crash(name, std::current_exception());
    }
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_live.erase(me);
    }
    // Closed only after unlisting, so a waiter that then calls Live no longer sees this task.
    done->Close();
  });
  t.detach();
  return Handle(done);
}

std::vector<Info> Live() {
  std::lock_guard<std::mutex> g(g_mu);
  return {g_live.begin(), g_live.end()};
}

}  // namespace rza::core::task
