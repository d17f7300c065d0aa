// A child process for the fatal-exit tests. Usage: fatal_helper MODE LEVEL [ARGS]
//   fatalln LEVEL STATUS TEXT   common::Fatalln(STATUS, TEXT)
//   fatalf LEVEL STATUS         common::Fatalf(STATUS, "code {} of {}", 42, "x")
//   panic LEVEL                 a fault raised in the guarded entry task
//   panic-lib LEVEL             a library exception in the guarded entry task
//   returns LEVEL               a guarded entry task that returns: prints "returned"
//   stuck LEVEL STATUS          standard error full and never read, then Fatalf
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "agents/common/fatal.h"
#include "core/fault/fault.h"
#include "core/os/exit.h"
#include "log/log.h"

namespace common = rza::agents::common;

namespace {

[[gnu::noinline]] void RaiseBoom() { rza::core::fault::Raise("boom"); }

[[gnu::noinline]] int ReadPastEnd() {
  std::vector<int> v(2);
  return v.at(7);
}

// Fills the pipe on standard error so that the next write blocks.
void FillStderr() {
  int flags = ::fcntl(2, F_GETFL);
  ::fcntl(2, F_SETFL, flags | O_NONBLOCK);
  std::string chunk(4096, 'x');
  while (::write(2, chunk.data(), chunk.size()) > 0) {
  }
  ::fcntl(2, F_SETFL, flags);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv, argv + argc);
  if (a.size() < 3) rza::core::os::Exit(64);
  rza::log::SetLevel(std::stoi(a[2]));
  const std::string& mode = a[1];
  if (mode == "fatalln" && a.size() == 5) common::Fatalln(std::stoi(a[3]), a[4]);
  if (mode == "fatalf" && a.size() == 4) common::Fatalf(std::stoi(a[3]), "code {} of {}", 42, "x");
  if (mode == "panic") common::CatchPanic([] { RaiseBoom(); });
  if (mode == "panic-lib") common::CatchPanic([] { ReadPastEnd(); });
  if (mode == "returns") {
    common::CatchPanic([] {});
    [[maybe_unused]] ssize_t n = ::write(1, "returned\n", 9);
    rza::core::os::Exit(0);
  }
  if (mode == "stuck" && a.size() == 4) {
    common::testing::SetExitWatchdogDelay(std::chrono::milliseconds(300));
    FillStderr();
    common::Fatalf(std::stoi(a[3]), "stuck");
  }
  rza::core::os::Exit(64);
}
