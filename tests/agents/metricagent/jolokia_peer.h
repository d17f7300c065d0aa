#pragma once
// Starts the project's Jolokia peer (tests/peers/jolokia) on a free loopback
// port and stops it again. Available() is false when the peer or Java is
// missing; tests then skip. A launcher prefix (for instance one that puts
// the peer in a network namespace of its own) runs first and must end by
// executing the rest of its arguments, so that pid() is the Java process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace rza::testing {

class JolokiaPeer {
 public:
  static std::string Classes() { return RZA_BINARY_DIR "/tests/peers/jolokia/classes"; }
  static bool Available() {
    return std::filesystem::exists(Classes() + "/CassandraJolokiaPeer.class") &&
           std::filesystem::exists("/usr/share/java/jolokia-core.jar") &&
           std::filesystem::exists("/usr/share/java/json-simple.jar");
  }

  // Starts the peer with the given switches; port() is 0 when it failed.
  explicit JolokiaPeer(std::vector<std::string> switches = {},
                       std::vector<std::string> launcher = {}) {
    if (!Available()) return;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = std::move(launcher);
    std::vector<std::string> java = {
        "java", "-Xshare:auto", "-XX:TieredStopAtLevel=1",
        // No /tmp/hsperfdata_<user>/<pid>: peers in PID namespaces of
        // their own share process IDs, and the JVM warns about the clash.
        "-XX:-UsePerfData", "-cp",
        Classes() + ":/usr/share/java/jolokia-core.jar:/usr/share/java/json-simple.jar",
        "CassandraJolokiaPeer"};
    args.insert(args.end(), java.begin(), java.end());
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (::posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (pid_ > 0) port_ = ReadPort(out[0]);
    ::close(out[0]);
  }
  ~JolokiaPeer() { Kill(); }
  JolokiaPeer(const JolokiaPeer&) = delete;
  JolokiaPeer& operator=(const JolokiaPeer&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Ends the peer now (the destructor then has nothing left to do).
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Url(std::string_view userinfo) const {
    return "http://" + std::string(userinfo) + "@127.0.0.1:" + std::to_string(port_);
  }

 private:
  // The "PORT <n>" line, within 30 seconds (the JVM starts in well under one).
  // The JVM may print warnings on the same stream before it.
  static int ReadPort(int fd) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t from = 0;  // the start of the first line not yet looked at
    for (bool open = true;;) {
      for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1) {
        if (out.compare(from, 5, "PORT ") == 0) return std::stoi(out.substr(from + 5));
      }
      if (!open || std::chrono::steady_clock::now() > deadline) return 0;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      open = n > 0;
    }
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace rza::testing
