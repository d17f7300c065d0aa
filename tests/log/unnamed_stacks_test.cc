// Without the system's libdw a fault stack still shows, with addresses
// instead of names, and the log says why once: the first time a stack is
// named, never again. Runs in a sandbox whose mount namespace hides the
// library, so that this process cannot load it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mount.h>

#include <cstdlib>
#include <string>

#include "core/fault/fault.h"
#include "log/log.h"
#include "log_fixture.h"
#include "support/sandbox.h"

namespace rza::log::testing {
namespace {

// Where the sandboxed run finds the library to hide: found by loading it
// here, which the sandboxed run (a new process) must not do.
constexpr char kLibdwVar[] = "RZA_TEST_LIBDW";

// The file the loader opens for libdw; empty when none is installed.
std::string LibdwPath() {
  void* lib = ::dlopen("libdw.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) return "";
  link_map* map = nullptr;
  std::string path;
  if (::dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
  return path;
}

using UnnamedStacks = LogFileFixture;

TEST_F(UnnamedStacks, SaidOnceAtWarnAndTheAddressesStay) {
  if (!std::getenv(rza::testing::kSandboxVar)) {
    const std::string path = LibdwPath();
    if (path.empty()) GTEST_SKIP() << "libdw is not installed: nothing to hide";
    ::setenv(kLibdwVar, path.c_str(), 1);
  }
  RZA_RUN_IN_SANDBOX();
  const char* libdw = std::getenv(kLibdwVar);
  ASSERT_NE(libdw, nullptr);
  ASSERT_EQ(::mount("/dev/null", libdw, nullptr, MS_BIND, nullptr), 0) << libdw;

  const std::string first = core::fault::Stack::Capture().ToString();
  const std::string second = core::fault::Stack::Capture().ToString();

  EXPECT_NE(first.find("(+0x"), std::string::npos) << first;  // module and offset
  EXPECT_FALSE(second.empty());
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u) << Contents();
  EXPECT_TRUE(messages[0].starts_with("[WARN] pid[")) << messages[0];
  EXPECT_NE(messages[0].find("stacks show addresses only, without function names and source "
                             "lines (they need the libdw1 package): "),
            std::string::npos)
      << messages[0];
}

}  // namespace
}  // namespace rza::log::testing
