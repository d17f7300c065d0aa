// A child process for the instance-lock tests: lock_helper DIR BASE [hold].
// Takes the lock as the agent does at start-up; on failure it writes the
// agent's message and exits with 5. With "hold" it prints "locked" and keeps
// the lock until its standard input ends.
#include <unistd.h>

#include <string>

#include "agents/sys/locking/locking.h"
#include "core/os/exit.h"

namespace locking = rza::agents::sys::locking;

namespace {
void Write(int fd, std::string s) {
  s += '\n';
  [[maybe_unused]] ssize_t n = ::write(fd, s.data(), s.size());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) rza::core::os::Exit(64);
  if (auto err = locking::LockProcess(argv[1], argv[2])) {
    Write(2, std::string(locking::kAnotherInstance));
    Write(1, err.text());
    rza::core::os::Exit(5);
  }
  Write(1, "locked");
  if (argc > 3 && std::string(argv[3]) == "hold") {
    char b;
    while (::read(0, &b, 1) > 0) {
    }
  }
  rza::core::os::Exit(0);
}
