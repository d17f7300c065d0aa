#pragma once
// The scan of /proc for the processes of other network namespaces that
// listen on the configured bindings.

#include <string>
#include <vector>

#include "agents/sys/ps/bindings.h"
#include "agents/sys/ps/netns.h"
#include "agents/sys/ps/sockets.h"

namespace rza::agents::sys::ps {

struct Candidate {
  ns_pid pid = 0;
  ns_inode inode = 0;  // its network namespace when the scan looked
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The processes (PID > 1, in /proc listing order) whose bindings contain the
// configured ones (`allowSupersets`) or equal them.
std::vector<Candidate> getBindingsPIDs(const Bindings& configured, bool allowSupersets);

// The bindings of a process in another network namespace: its container
// name and the addresses of its listening sockets in descriptor order. None
// when support is off, the process shares the host's namespace, has no
// container name or listens nowhere. `inode` receives its namespace's inode.
MaybeBindings getProcessBindingsNS(ns_pid pid, bool quiet, ns_inode* inode = nullptr);

// The listening TCP rows of the process's sockets, in descriptor order.
std::vector<SocketRow> getListenSockets(ns_pid pid);

// The link targets of the process's descriptors ("socket:[123]", paths), in
// the text order of the descriptor numbers.
std::vector<std::string> getOpenFiles(ns_pid pid);

// The socket inode of a descriptor link target "socket:[<digits>]...", or "".
std::string SocketInode(std::string_view target);

}  // namespace rza::agents::sys::ps
