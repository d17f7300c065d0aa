/*
 * Finds processes by what they listen on. getBindingsPIDs walks the numeric entries of /proc. For
 * each one, getProcessBindingsNS checks that its network namespace differs from PID 1's, takes its
 * container name and turns its listening sockets into address texts. getListenSockets matches the
 * LISTEN rows of the process's tcp and tcp6 tables by inode against the "socket:[N]" targets of
 * its fd links.
 */
#include "agents/sys/ps/scan.h"

#include "agents/sys/procfile.h"
#include "agents/sys/ps/container.h"
#include "core/os/file.h"
#include "log/log.h"

namespace rza::agents::sys::ps {

namespace {

constexpr std::string_view kSockPrefix = "socket:[";

std::string ProcDir(ns_pid pid) { return "/proc/" + std::to_string(pid); }

// A decimal number of digits only; none for anything else.
std::optional<uint64_t> ParsePID(std::string_view s) {
  // Names of more than 19 digits are refused because they could overflow 64 bits; 19 nines still
  // fit.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

std::string SocketInode(std::string_view target) {
  if (!target.starts_with(kSockPrefix)) return "";
  std::string_view rest = target.substr(kSockPrefix.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // The digits must be followed by "]": "socket:[123]" gives "123", while "socket:[]",
  // "socket:[123" and "socket:[12a]" all give "".
  if (digits == 0 || digits >= rest.size() || rest[digits] != ']') return "";
  return std::string(rest.substr(0, digits));
}

std::vector<std::string> getOpenFiles(ns_pid pid) {
  std::string dir = ProcDir(pid) + "/fd/";
  auto [names, err] = ReadDirNames(dir);
  std::vector<std::string> targets;
  if (err) {
    log::Warnln("Error opening ", dir, ":", err);
    return targets;
  }
  for (const std::string& name : names) {
    auto [target, lerr] = core::os::Readlink(dir + name);
    // Links that cannot be read are left out without a warning.
    if (!lerr) targets.push_back(std::move(target));
  }
  return targets;
}

std::vector<SocketRow> getListenSockets(ns_pid pid) {
  std::vector<SocketRow> listening =
      SelectSockets(GetProcessSocketData(pid), {{kStateColumn, std::string(kStateListen)}});
  std::vector<SocketRow> out;
  for (const std::string& target : getOpenFiles(pid)) {
    std::string inode = SocketInode(target);
    if (inode.empty()) continue;
    // Each inode is looked up among the LISTEN rows only, so non-socket links and sockets in other
    // states yield nothing.
    std::vector<SocketRow> rows = SelectSockets(listening, {{kInodeColumn, inode}});
    if (rows.empty()) continue;
    log::Debugf("GLS pid {} has {} sockets matching inode {}", pid, rows.size(), inode);
    // An inode that matches several rows is logged but not used.
    if (rows.size() != 1) continue;
    const std::string& field = rows[0][kLocalAddressColumn];
    auto addr = parseAddrFromProc(field);
    if (!addr) {
      log::Debug("GLS error parsing TCP address: ", field);
      continue;
    }
    log::Debugf("GLS pid {} socket binding for inode {}: '{}'", pid, inode, AddrText(*addr));
    out.push_back(std::move(rows[0]));
  }
  return out;
}

MaybeBindings getProcessBindingsNS(ns_pid pid, bool quiet, ns_inode* inode_out) {
  ns_inode host = DefaultNetNSinode();
  if (host == 0) return std::nullopt;
  ns_inode inode = getNetNamespaceInode(pid);
  // A result of 0 covers a process that is gone or whose namespace file cannot be examined; the
  // host's inode means the process shares the host's namespace.
  if (inode == 0 || inode == host) return std::nullopt;
  // The inode is written before the container lookup, so the caller receives it even when no
  // bindings come back.
  if (inode_out) *inode_out = inode;
  auto [container, err] = getContainerName(pid);
  if (err) {
    if (!quiet) log::Warnln("Cannot retrieve container name:", err);
    return std::nullopt;
  }
  std::vector<std::string> binds;
  for (const SocketRow& row : getListenSockets(pid)) {
    const std::string& field = row[kLocalAddressColumn];
    auto addr = parseAddrFromProc(field);
    if (!addr) {
      if (!quiet) log::Warn(fmt::format("pid {} error parsing TCP address:", pid), field);
      continue;
    }
    std::string text = AddrText(*addr);
    if (!quiet) log::Debugf("pid {} inode {}(!={}) binding {}", pid, inode, host, text);
    binds.push_back(std::move(text));
  }
  return NewBindings(binds, container);
}

std::vector<Candidate> getBindingsPIDs(const Bindings& configured, bool allowSupersets) {
  std::vector<Candidate> out;
  auto [entries, err] = ReadDir("/proc");
  if (err) return out;
  MaybeBindings want = configured;
  for (const DirEntry& e : entries) {
    if (!e.is_dir) continue;
    auto pid = ParsePID(e.name);
    // PID 1 is skipped because its namespace is the reference one; non-numeric entries such as
    // "self" fail ParsePID.
    if (!pid || *pid <= 1) continue;
    ns_inode inode = 0;
    MaybeBindings have = getProcessBindingsNS(*pid, true, &inode);
    // When supersets are allowed, a process that listens on extra addresses besides the configured
    // ones still matches.
    bool match = allowSupersets ? Contains(have, want) : Equal(have, want);
    if (match) out.push_back(Candidate{*pid, inode});
  }
  return out;
}

}  // namespace rza::agents::sys::ps
