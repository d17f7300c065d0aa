#pragma once
// Joining the network namespace of the containerised database.
//
// A network namespace belongs to one OS thread, and a thread starts in the
// namespace of the thread that creates it. Every task of the agent stays in
// the host's namespace; only Jolokia exchanges run inside the joined one:
//
//   auto [scope, err] = ps::SetDefaultNetNamespace();
//   if (err) return err;               // never fall back to the host's network
//   ... one HTTP exchange, keeping its idle connections under scope.key ...
//   scope.release();                   // the thread is back in the host's namespace
//
// Start-up joins once (SetupNetNamespace): it opens the namespace of the one
// matching process, proves on a short-lived thread that it can be entered,
// and keeps it open. Every later entry goes through that descriptor, never
// through /proc/<pid> again, so a reused process ID cannot redirect Jolokia
// requests (and their credentials) into another process's network. A watchdog
// ends the agent (status 0) once the process is gone or no longer in the held
// namespace.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "agents/sys/ps/bindings.h"
#include "core/errors/error.h"

namespace rza::agents::sys::ps {

using ns_pid = uint64_t;
using ns_inode = uint64_t;

inline constexpr std::string_view kCannotMatchBindings = "SetupNetNamespace cannot match bindings";
inline constexpr std::string_view kCannotChangeNamespace = "Cannot change non-default namespace";
inline constexpr std::string_view kSecondNamespace =
    "setupNetNamespace: tried to join a 2nd namespace";
inline constexpr std::string_view kCannotFindNamespace = "Cannot find net namespace of PID";
inline constexpr std::string_view kCannotJoinNamespace = "Cannot join net namespace of PID";
inline constexpr std::string_view kJoinedNamespace = "Joined net namespace of PID";
// The error of an exchange whose thread could not enter the joined namespace.
inline constexpr std::string_view kCannotEnterNamespace =
    "cannot enter the network namespace of PID {}: {}";
// The fault when a thread cannot return to the host's namespace.
inline constexpr std::string_view kCannotLeaveNamespace =
    "cannot return to the host network namespace";

// The package's start-up work: the namespace support test and the readers'
// self-tests. The entry routine calls it before it starts any task.
void Init();

// Decides once whether namespaces are supported: kernel 3.0.0 or later and
// PID 1's network namespace examinable. Runs as part of Init.
void EnableNamespaces();
// The inode of PID 1's network namespace; 0: namespace support is off.
ns_inode DefaultNetNSinode();
inline bool NamespaceSupport() { return DefaultNetNSinode() != 0; }

// True when the agent is where the bindings want it: without a container
// name, in the host's namespace (nothing is scanned); with one, after joining
// the namespace of the one process of another network namespace, in that
// container, that listens on (at least) the configured addresses. Warns and
// returns false when none or several match.
bool SetupNetNamespace(const MaybeBindings& bindings);

// The calling thread inside the joined namespace until `release` runs.
struct NetNamespaceScope {
  // The namespace the thread is in until release, as a key for keeping
  // idle connections of different namespaces apart: the joined namespace's
  // inode, or 0 when nothing was joined (the host's namespace).
  uint64_t key = 0;
  // Takes the thread back to the host's namespace. Never empty; run it once,
  // on the same thread, when the exchange is over (a later call does
  // nothing). Do not start tasks in between: they would start inside.
  std::function<void()> release;
};

// Places the calling thread inside the namespace joined at start-up (when
// there is one). Nested calls on one thread share the first entry. Error
// (kCannotEnterNamespace, also logged at WARN) when the thread could not
// enter it; the thread then stays in the host's namespace and the caller
// must not make its request. Safe from any task.
core::errors::Result<NetNamespaceScope> SetDefaultNetNamespace();

// The process whose namespace was joined; 0 for none.
ns_pid JoiningPID();

// The inode of /proc/<pid>/ns/net (followed); 0 when it cannot be examined.
ns_inode getNetNamespaceInode(ns_pid pid);

// Joins the namespace of `pid` (0: stay in the host's). With `expected` not
// 0, the namespace opened must have that inode (the one a scan examined).
// The first join starts the watchdog. A different second process is a fault.
bool setupNetNamespace(ns_pid pid, bool logOK, ns_inode expected = 0);

namespace internal {
// The calling thread's own network namespace file. /proc/thread-self exists
// only from Linux 3.17; the task's entry under /proc/self is older than the
// namespace support itself.
std::string ThreadNetNsPath();
// Shortens the watchdog's period and grace time (tests).
void SetWatchdogTimingForTest(std::chrono::milliseconds period, std::chrono::milliseconds grace);
}  // namespace internal

}  // namespace rza::agents::sys::ps
