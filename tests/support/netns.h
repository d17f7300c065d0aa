#pragma once
// Containers for the namespace tests: network namespaces made by the test
// itself inside a sandbox of its own (a PID and network namespace, so that
// PID 1's network is the "host" one there). Tests skip with
// NamespacesRefused() as the reason where the machine refuses them.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace rza::testing {

// The container id as a container runtime sets HOSTNAME; the agent knows it
// as "HN=0123456789ab".
inline constexpr char kContainerId[] = "0123456789AB";

// Runs `cmd` with sh; its standard output and error, and its exit status
// (-1 when it did not exit) in `*status`.
inline std::string RunShell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Why this machine cannot run the namespace scenarios (a PID and network
// namespace with a veth link, and a network namespace inside it), or "".
inline const std::string& NamespacesRefused() {
  static const std::string why = [] {
    int st;
    std::string out = RunShell(
        "timeout 60 unshare -p -f --mount-proc -n --kill-child "
        "sh -c 'ip link set lo up && "
        "ip link add rzaprobe0 type veth peer name rzaprobe1 && unshare -n true'",
        &st);
    return st == 0 ? std::string()
                   : "cannot build the namespace sandbox here (unshare -p -n, veth): " + out;
  }();
  return why;
}

// The launcher prefix that starts a program as a container does: in a
// network namespace of its own (loopback up) with HOSTNAME set. The program
// replaces the launcher, so its process ID is the one started.
inline std::vector<std::string> ContainerLauncher(const std::string& hostname) {
  return {"/usr/bin/unshare",
          "-n",
          "/bin/sh",
          "-c",
          "ip link set lo up && exec env HOSTNAME=\"$0\" \"$@\"",
          hostname};
}

}  // namespace rza::testing
