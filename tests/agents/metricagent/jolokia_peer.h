#pragma once
// Starts the project's Jolokia peer (tests/peers/jolokia) on a free loopback
// port and stops it again. Available() is false when the peer or Java is
// missing; tests then skip.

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
  explicit JolokiaPeer(std::vector<std::string> switches = {}) {
    if (!Available()) return;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    // -XX:-UsePerfData: no /tmp/hsperfdata_<user>/<pid>. In a PID namespace
    // every JVM has the same small pid, and the JVM warns (on standard
    // output) when another one holds that file.
    std::vector<std::string> args = {
        "java",
        "-Xshare:auto",
        "-XX:TieredStopAtLevel=1",
        "-XX:-UsePerfData",
        "-cp",
        Classes() + ":/usr/share/java/jolokia-core.jar:/usr/share/java/json-simple.jar",
        "CassandraJolokiaPeer"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (::posix_spawnp(&pid_, "java", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (pid_ > 0) port_ = ReadPort(out[0]);
    ::close(out[0]);
  }
  ~JolokiaPeer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  JolokiaPeer(const JolokiaPeer&) = delete;
  JolokiaPeer& operator=(const JolokiaPeer&) = delete;

  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Url(std::string_view userinfo) const {
    return "http://" + std::string(userinfo) + "@127.0.0.1:" + std::to_string(port_);
  }

 private:
  // The "PORT <n>" line, within 30 seconds (the JVM starts in well under
  // one). Lines before it are the JVM's own warnings, which it writes to
  // standard output too.
  static int ReadPort(int fd) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
        std::string line = text.substr(0, end);
        text.erase(0, end + 1);
        if (line.starts_with("PORT ")) return std::atoi(line.c_str() + 5);
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return 0;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace rza::testing
