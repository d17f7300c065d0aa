#pragma once
// A child process for tests that need a real process: a program the test
// built (or a system tool) started with fork/exec, its standard output and
// error on pipes, extra descriptors handed over at fixed numbers, and a wait
// with a time limit that kills the child when it runs over.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace rza::testing {

class Child {
 public:
  // Variables to set (a value) or remove (nullopt) in the inherited environment.
  using Env = std::map<std::string, std::optional<std::string>>;
  // Descriptors of this process to hand over, keyed by the number the child sees (3 and up).
  using Fds = std::map<int, int>;

  struct Result {
    bool exited = false;  // ended by exit (else by a signal, or killed at the time limit)
    int code = -1;        // exit status when exited
    int signal = 0;       // the ending signal otherwise
    bool timed_out = false;
    std::string out, err;  // what it wrote that was still unread
  };

  // Starts the child. A program that cannot be executed ends with status 127;
  // a failed fork gives a Result with exited false and no signal.
  explicit Child(std::vector<std::string> args, const Env& env = {}, const Fds& fds = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<std::string> envs = Environment(env);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(envs);
    std::vector<std::pair<int, int>> moved(fds.begin(), fds.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec: nothing allocates.
      for (auto& m : moved) m.second = ::fcntl(m.second, F_DUPFD, 100);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      for (auto [target, src] : moved) ::dup2(src, target);  // dup2 clears close-on-exec
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stderr_fd() const { return err_; }

  // Closes the child's standard input (children that wait for it end then).
  void CloseStdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads the child's standard output up to and including the next line
  // break; "" when it ends or the time passes first.
  std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = line_buf_.find('\n'); nl != std::string::npos) {
        std::string line = line_buf_.substr(0, nl + 1);
        line_buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      struct pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      line_buf_.append(buf, static_cast<size_t>(n));
    }
  }

  // Whether Wait reads the output pipes while the child runs, or only once
  // it has ended (for a test of a child whose writes block).
  enum class Output { kReadWhileWaiting, kLeftUnread };

  // Waits for the end, killing the child when `limit` passes first, and
  // collects its output. The pipes are read while waiting: a child that
  // writes more than a pipe holds (a failing test printing a long log) would
  // otherwise block on the write and never end.
  Result Wait(std::chrono::milliseconds limit = std::chrono::seconds(10),
              Output output = Output::kReadWhileWaiting) {
    Result r;
    if (pid_ <= 0) return r;
    r.out = line_buf_;
    line_buf_.clear();
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // poll passes over a negative descriptor: a pipe closed or not to be read.
    const bool reading = output == Output::kReadWhileWaiting;
    pollfd pipes[2] = {{reading ? out_ : -1, POLLIN, 0}, {reading ? err_ : -1, POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        r.timed_out = true;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      if (::poll(pipes, 2, 2) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (pipes[i].revents == 0) continue;
        if (!ReadSome(pipes[i].fd, *into[i])) pipes[i].fd = -1;
      }
    }
    reaped_ = true;
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out += Drain(out_);
    r.err += Drain(err_);
    return r;
  }

 private:
  static std::vector<std::string> Environment(
      const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      if (!changes.contains(kv.substr(0, kv.find('=')))) out.push_back(kv);
    }
    for (const auto& [k, v] : changes)
      if (v) out.push_back(k + "=" + *v);
    return out;
  }

  static std::vector<char*> Pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  }

  // One read into `to`; false at the end of the stream or on an error.
  static bool ReadSome(int fd, std::string& to) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return n < 0 && errno == EINTR;
    to.append(buf, static_cast<size_t>(n));
    return true;
  }

  // Whatever is readable without waiting (the writers are gone or stuck).
  static std::string Drain(int fd) {
    std::string out;
    if (fd < 0) return out;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string line_buf_;
};

}  // namespace rza::testing
