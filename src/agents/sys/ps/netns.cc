#include "agents/sys/ps/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agents/sys/osrelease.h"
#include "agents/sys/procfile.h"
#include "agents/sys/ps/container.h"
#include "agents/sys/ps/fd_count.h"
#include "agents/sys/ps/io_stats.h"
#include "agents/sys/ps/scan.h"
#include "agents/sys/ps/text.h"
#include "agents/sys/ps/watchdog.h"
#include "core/fault/fault.h"
#include "core/os/exit.h"
#include "core/os/fd.h"
#include "core/steady/steady.h"
#include "core/task/task.h"
#include "core/version/version.h"
#include "log/log.h"

namespace rza::agents::sys::ps {

namespace {

constexpr std::string_view kMinKernel = "3.0.0";

std::atomic<ns_inode> g_default_inode{0};

// The namespace joined at start-up. Published once and never freed: the
// descriptors stay open for the life of the process.
struct Joined {
  ns_pid pid = 0;
  int ns_fd = -1;    // the joined namespace
  int host_fd = -1;  // the host's, where every thread returns
  dev_t dev = 0;
  ns_inode inode = 0;
};
std::mutex g_setup_mu;  // serialises joins
std::atomic<const Joined*> g_joined{nullptr};

std::atomic<int64_t> g_watchdog_period_ms{5000};
std::atomic<int64_t> g_watchdog_grace_ms{10000};

// How deep the calling thread is inside SetDefaultNetNamespace scopes.
thread_local int t_depth = 0;

std::string NsPath(ns_pid pid) { return "/proc/" + std::to_string(pid) + "/ns/net"; }

int OpenNs(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// Proves that `fd` can be entered, on a thread of its own that ends inside
// it, so that no thread of the agent is left in the container's namespace.
int TryEnter(int fd) {
  int err = 0;
  std::thread t([&] {
    if (::setns(fd, CLONE_NEWNET) != 0) err = errno;
  });
  t.join();
  return err;
}

// The process is gone, or its network namespace is no longer the one held.
bool Gone(const Joined& j) {
  struct stat st;
  if (::stat(NsPath(j.pid).c_str(), &st) != 0) return true;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return true;
  return st.st_ino == 0 || st.st_ino != j.inode || st.st_dev != j.dev;
}

void StartWatchdog(const Joined& j) {
  WatchdogOptions opt;
  opt.period = std::chrono::milliseconds(g_watchdog_period_ms.load());
  opt.grace = std::chrono::milliseconds(g_watchdog_grace_ms.load());
  opt.gone = [&j] { return Gone(j); };
  opt.exit = [](int status) { core::os::Exit(status); };
  core::task::Go("pidWatchdog", [pid = j.pid, opt] { pidWatchdog(pid, opt); });
}

// A thread that cannot go back would carry the agent's other traffic (the
// API token among it) into the container's network: end the process instead.
[[noreturn]] void Crash(std::string_view what) {
  core::task::Crash("SetDefaultNetNamespace",
                    std::make_exception_ptr(core::fault::Fault(std::string(what))));
}

}  // namespace

void Init() {
  BlacklistedIds();
  EnableNamespaces();
  internal::SetIOStatsAvailable(!ReadIOStats(::getpid()).err);
  internal::SetNativeCounterOK(true);
  internal::SetNativeCounterOK(getFileDescriptorCount(static_cast<uint32_t>(::getpid())) != 0);
}

void EnableNamespaces() {
  if (g_default_inode.load() != 0) return;
  auto [release, err] = GetOsRelease();
  if (err) return;
  auto [v, verr] = core::version::NewGeneric(release);
  if (verr) return;
  if (core::version::Compare(v, core::version::Version(std::string(kMinKernel))) < 0) return;
  g_default_inode.store(getNetNamespaceInode(1));
}

ns_inode DefaultNetNSinode() { return g_default_inode.load(); }

ns_pid JoiningPID() {
  const Joined* j = g_joined.load(std::memory_order_acquire);
  return j ? j->pid : 0;
}

ns_inode getNetNamespaceInode(ns_pid pid) {
  struct stat st;
  if (::stat(NsPath(pid).c_str(), &st) != 0) return 0;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 0;
  return st.st_ino;
}

bool setupNetNamespace(ns_pid pid, bool logOK, ns_inode expected) {
  std::lock_guard<std::mutex> lock(g_setup_mu);
  const Joined* joined = g_joined.load(std::memory_order_acquire);
  if (pid == 0) {
    if (!joined) return true;
    log::Warnln(kCannotChangeNamespace, joined->pid, "to", 0);
    return false;
  }
  if (joined && joined->pid != pid) core::fault::Raise(std::string(kSecondNamespace));
  if (joined) {
    if (logOK) log::Println(kJoinedNamespace, pid);
    return true;
  }

  core::os::Fd ns(OpenNs(NsPath(pid)));
  struct stat st;
  if (!ns || ::fstat(ns.fd(), &st) != 0 || (expected != 0 && st.st_ino != expected)) {
    log::Warnln(kCannotFindNamespace, pid);
    return false;
  }
  core::os::Fd host(OpenNs(internal::ThreadNetNsPath()));
  if (!host || TryEnter(ns.fd()) != 0) {
    log::Warnln(kCannotJoinNamespace, pid);
    return false;
  }
  if (logOK) log::Println(kJoinedNamespace, pid);

  // Both stay open for the life of the process, held by the joined record.
  auto* j = new Joined{pid, ns.Release(), host.Release(), st.st_dev, st.st_ino};
  g_joined.store(j, std::memory_order_release);
  StartWatchdog(*j);
  return true;
}

RZA_STEADY core::errors::Result<NetNamespaceScope> SetDefaultNetNamespace() {
  const Joined* j = g_joined.load(std::memory_order_acquire);
  if (!j) return {NetNamespaceScope{0, [] {}}, {}};
  if (t_depth == 0 && ::setns(j->ns_fd, CLONE_NEWNET) != 0) {
    int err = errno;
    log::Warnln(kCannotJoinNamespace, j->pid);
    return {NetNamespaceScope{0, [] {}},
            core::errors::New(
                fmt::format(fmt::runtime(kCannotEnterNamespace), j->pid, ErrnoText(err)))};
  }
  ++t_depth;
  auto released = std::make_shared<std::atomic<bool>>(false);
  long tid = ::syscall(SYS_gettid);
  auto release = [j, released, tid] {
    if (released->exchange(true)) return;
    if (::syscall(SYS_gettid) != tid) Crash("SetDefaultNetNamespace: released on another thread");
    if (--t_depth == 0 && ::setns(j->host_fd, CLONE_NEWNET) != 0) Crash(kCannotLeaveNamespace);
  };
  return {NetNamespaceScope{j->inode, release}, {}};
}

bool SetupNetNamespace(const MaybeBindings& bindings) {
  if (!bindings || bindings->namespace_.empty()) return setupNetNamespace(0, true);
  std::vector<Candidate> found = getBindingsPIDs(*bindings, true);
  if (found.size() == 1) return setupNetNamespace(found[0].pid, true, found[0].inode);
  if (found.empty()) {
    log::Warnln(kCannotMatchBindings, String(bindings));
    return false;
  }
  std::vector<ns_pid> pids;
  pids.reserve(found.size());
  for (const Candidate& c : found) pids.push_back(c.pid);
  log::Warnf("Bindings {} match {}>1 PIDs: {}", String(bindings), found.size(), text::ListV(pids));
  return false;
}

namespace internal {
std::string ThreadNetNsPath() {
  return "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/ns/net";
}

void SetWatchdogTimingForTest(std::chrono::milliseconds period, std::chrono::milliseconds grace) {
  g_watchdog_period_ms.store(period.count());
  g_watchdog_grace_ms.store(grace.count());
}
}  // namespace internal

}  // namespace rza::agents::sys::ps
