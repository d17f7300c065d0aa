// A child process for the supervisor-stream tests. Modes:
//   fds      for descriptors 3 and 4: "<n> <target> <access> <cloexec|inherit>"
//   streams  copy the supervisor's streams into the log (standard error) and
//            end once the copiers have ended
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "agents/options/supervisor.h"
#include "core/os/exit.h"
#include "core/os/file.h"

namespace options = rza::agents::options;

namespace {
void Say(std::string s) {
  s += '\n';
  [[maybe_unused]] ssize_t n = ::write(1, s.data(), s.size());
}

void Describe(int fd) {
  auto [target, err] = rza::core::os::Readlink("/proc/self/fd/" + std::to_string(fd));
  if (err) {
    Say(std::to_string(fd) + " closed");
    return;
  }
  if (target.starts_with("pipe:")) target = "pipe";
  int acc = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  const char* mode = acc == O_WRONLY ? "wronly" : acc == O_RDONLY ? "rdonly" : "rdwr";
  const char* exec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? "cloexec" : "inherit";
  Say(std::to_string(fd) + " " + target + " " + mode + " " + exec);
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fds") {
    Say(options::IsSupervisorChild() ? "child" : "alone");
    Describe(options::kStdoutStreamFd);
    Describe(options::kStderrStreamFd);
    rza::core::os::Exit(0);
  }
  if (mode == "streams") {
    for (const auto& copier : options::LogStdStreams()) copier.Wait();
    rza::core::os::Exit(0);
  }
  rza::core::os::Exit(64);
}
