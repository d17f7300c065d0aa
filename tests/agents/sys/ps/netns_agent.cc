// Plays the agent's part in the namespace tests, inside the sandbox that
// netns_sandbox.sh sets up:
//
//   netns_agent setup BINDING
//       start-up step for the option: prints "binding <list>" or
//       "fatal <status> <line>", and exits 0.
//   netns_agent join BINDING OTHER_PID
//       joins, then checks that Jolokia-style exchanges reach the container
//       while every other thread stays in the host's network; prints
//       "ok <check>" or "FAIL <check>: <detail>", then "waiting" and blocks
//       until the watchdog ends the process (status 3 when a check failed).
//   netns_agent leave-fails BINDING
//       joins, enters, and loses the right to go back: the release must end
//       the process.

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agents/sys/ps/netns.h"
#include "agents/sys/ps/startup.h"
#include "core/fault/fault.h"
#include "log/log.h"

namespace ps = rza::agents::sys::ps;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> g_failed{false};

void Check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) {
    std::printf("ok %s\n", what.c_str());
  } else {
    g_failed = true;
    std::printf("FAIL %s: %s\n", what.c_str(), detail.c_str());
  }
  std::fflush(stdout);
}

uint64_t InodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

uint64_t ThreadNs() { return InodeOf("/proc/thread-self/ns/net"); }

// The body of "GET <path>" to ip:port over HTTP/1.0, or "error: ...".
std::string Get(const std::string& hostport, const std::string& path) {
  size_t colon = hostport.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(hostport.substr(colon + 1))));
  if (::inet_pton(AF_INET, hostport.substr(0, colon).c_str(), &a.sin_addr) != 1)
    return "error: address";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::string err = std::string("error: connect: ") + std::strerror(errno);
    ::close(fd);
    return err;
  }
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + hostport + "\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return "error: send";
  }
  std::string resp;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) resp.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t body = resp.find("\r\n\r\n");
  return body == std::string::npos ? "error: no body" : resp.substr(body + 4);
}

// Drops CAP_SYS_ADMIN from the calling thread only (capabilities are per thread).
bool DropSysAdmin() {
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &hdr, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_SYS_ADMIN);
  return ::syscall(SYS_capset, &hdr, data) == 0;
}

int Setup(const std::string& binding) {
  ps::BindingSetup r = ps::SetupBinding(binding);
  if (r.fatal) {
    std::printf("fatal %d %s\n", r.exit_status, r.fatal_line.c_str());
  } else {
    std::printf("binding %s\n", r.binding ? r.binding->c_str() : "-");
  }
  return 0;
}

// One Jolokia-style exchange as the client makes it, then one request of
// another kind (the API's) on the same thread afterwards.
void Exchange(const std::vector<std::string>& inside, uint64_t host, uint64_t container, int id) {
  std::string who = "thread " + std::to_string(id);
  for (int round = 0; round < 3; ++round) {
    auto [scope, err] = ps::SetDefaultNetNamespace();
    if (err) {
      Check(false, who + " enters", err.text());
      return;
    }
    bool in = ThreadNs() == container && scope.key == container;
    std::string bodies;
    for (const std::string& addr : inside) bodies += Get(addr, "/jolokia/version") + ";";
    scope.release();
    bool back = ThreadNs() == host;
    std::string api = Get("127.0.0.1:8080", "/api/v2/checkin");
    std::string want;
    for (size_t i = 0; i < inside.size(); ++i) want += "c1;";
    if (!in || !back || bodies != want || api != "api") {
      Check(false, who + " exchange",
            "in=" + std::to_string(in) + " back=" + std::to_string(back) + " bodies=" + bodies +
                " api=" + api);
      return;
    }
  }
  Check(true, who + " exchanges");
}

int Join(const std::string& binding, ps::ns_pid other) {
  ps::internal::SetWatchdogTimingForTest(100ms, 300ms);
  uint64_t host = ps::DefaultNetNSinode();
  Check(host != 0 && host == ThreadNs(), "namespace support decided against PID 1");

  ps::BindingSetup r = ps::SetupBinding(binding);
  if (r.fatal || !r.binding) {
    Check(false, "setup", r.fatal_line);
    return 3;
  }
  std::printf("binding %s\n", r.binding->c_str());
  uint64_t container = InodeOf("/proc/" + std::to_string(ps::JoiningPID()) + "/ns/net");
  Check(container != 0 && container != host, "joined a namespace other than the host's");
  Check(ThreadNs() == host, "entry thread stays in the host namespace");
  uint64_t later = 0;
  std::thread([&] { later = ThreadNs(); }).join();
  Check(later == host, "a thread started after the join is in the host namespace");

  std::vector<std::string> inside;
  for (size_t from = 0; from <= r.binding->size();) {
    size_t comma = r.binding->find(',', from);
    if (comma == std::string::npos) comma = r.binding->size();
    inside.push_back(r.binding->substr(from, comma - from));
    from = comma + 1;
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) threads.emplace_back(Exchange, inside, host, container, i);
  for (auto& t : threads) t.join();

  // Nested entries share the first; the outer release takes the thread back.
  {
    auto [outer, e1] = ps::SetDefaultNetNamespace();
    auto [inner, e2] = ps::SetDefaultNetNamespace();
    inner.release();
    bool still_in = ThreadNs() == container;
    outer.release();
    outer.release();  // a second run does nothing
    Check(!e1 && !e2 && still_in && ThreadNs() == host, "nested entries");
  }

  // A thread that cannot enter gets an error and stays in the host's network.
  std::thread([&] {
    if (!DropSysAdmin()) {
      Check(false, "refused entry", "cannot drop CAP_SYS_ADMIN");
      return;
    }
    auto [scope, err] = ps::SetDefaultNetNamespace();
    scope.release();
    std::string want = "cannot enter the network namespace of PID " +
                       std::to_string(ps::JoiningPID()) + ": operation not permitted";
    Check(err.text() == want && ThreadNs() == host && scope.key == 0, "refused entry", err.text());
  }).join();

  Check(!ps::setupNetNamespace(0, true), "no way back to the host namespace at start-up");
  try {
    ps::setupNetNamespace(other, true);
    Check(false, "second namespace", "no fault");
  } catch (const rza::core::fault::Fault& f) {
    Check(std::string(f.what()) == ps::kSecondNamespace, "second namespace", f.what());
  }
  Check(ps::setupNetNamespace(ps::JoiningPID(), false), "joining the same process again");

  if (g_failed) return 3;
  std::printf("waiting\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

int LeaveFails(const std::string& binding) {
  ps::BindingSetup r = ps::SetupBinding(binding);
  if (!r.binding) return 3;
  std::thread([] {
    auto [scope, err] = ps::SetDefaultNetNamespace();
    if (err || !DropSysAdmin()) std::_Exit(3);
    std::printf("inside without CAP_SYS_ADMIN\n");
    std::fflush(stdout);
    scope.release();
    std::printf("released\n");
    std::fflush(stdout);
  }).join();
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  ps::Init();  // as the agent's entry routine does first
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "setup") return Setup(args[1]);
  if (args.size() == 3 && args[0] == "join") return Join(args[1], std::stoull(args[2]));
  if (args.size() == 2 && args[0] == "leave-fails") return LeaveFails(args[1]);
  std::fprintf(stderr, "usage: netns_agent setup|join|leave-fails BINDING [OTHER_PID]\n");
  return 64;
}
