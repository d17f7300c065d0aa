/*
 * Answers questions about the supervisor environment variable by reading it again on each call. A
 * constructor of priority 101 fills descriptors 3 and 4 with /dev/null before static initialisers
 * run, so nothing else can take those numbers.
 */
#include "agents/options/supervisor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/os/fd.h"
#include "log/log.h"

namespace rza::agents::options {

namespace {
std::string_view SupervisorValue() {
  // An unset variable and an empty one both give an empty view, so IsSupervisorChild treats them
  // alike.
  const char* v = std::getenv(std::string(kSupervisorEnv).c_str());
  return v == nullptr ? std::string_view() : std::string_view(v);
}

// Before any static initialiser of the program can open a descriptor.
[[gnu::constructor(101)]] void ReserveAtStart() { ReserveStreamDescriptors(); }
}  // namespace

bool IsSupervisorChild() { return !SupervisorValue().empty(); }

bool WantsStreams() { return SupervisorValue() == kStreamsValue; }

std::vector<core::task::Handle> LogStdStreams() {
  if (!WantsStreams()) return {};
  return {log::WriteStream(log::WARN, kStdoutStreamFd, "(stdout)"),
          log::WriteStream(log::WARN, kStderrStreamFd, "(stderr)")};
}

void ReserveStreamDescriptors() {
  for (int fd : {kStdoutStreamFd, kStderrStreamFd}) {
    // A number is filled only when fcntl fails with EBADF, that is, only when it is closed. An
    // open descriptor is left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    core::os::Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null) continue;
    // It took the free number itself, which it now keeps.
    if (null.fd() == fd) {
      (void)null.Release();
      continue;
    }
    ::dup3(null.fd(), fd, O_CLOEXEC);
  }
}

}  // namespace rza::agents::options
