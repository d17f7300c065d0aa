// The Unix socket wrappers own their descriptors: no failure and no end of
// a connection or listener leaves one open.

#include "agents/common/unix_socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace rza::agents::common {
namespace {

std::set<std::string> OpenDescriptors() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    out.insert(e.path().filename().string());
  }
  return out;
}

TEST(UnixSocket, NothingLeftOpenAfterFailuresAndEnds) {
  rza::testing::TempDir dir;
  const std::string taken = dir.Path("taken");
  auto [holder, herr] = ListenUnix(taken, 0700);
  ASSERT_FALSE(herr) << herr.text();

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"dial to no listener", [&] { EXPECT_TRUE(DialUnix(dir.Path("nobody")).err); }},
      {"listen where a socket is bound", [&] { EXPECT_TRUE(ListenUnix(taken, 0700).err); }},
      {"listen in a missing directory",
       [&] { EXPECT_TRUE(ListenUnix(dir.Path("none/sock"), 0700).err); }},
      {"a listener and its connections let go",
       [&] {
         auto [ln, err] = ListenUnix(dir.Path("live"), 0700);
         ASSERT_FALSE(err) << err.text();
         auto [out, derr] = DialUnix(dir.Path("live"));
         ASSERT_FALSE(derr) << derr.text();
         auto [in, aerr] = ln->Accept();
         ASSERT_FALSE(aerr) << aerr.text();
         out->Close();
         ln->Close();
       }},
  };
  for (const auto& c : cases) {
    const std::set<std::string> before = OpenDescriptors();
    c.run();
    EXPECT_EQ(OpenDescriptors(), before) << c.name;
  }
}

}  // namespace
}  // namespace rza::agents::common
