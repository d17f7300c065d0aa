// The committed expected files still say what tshark says of the captures:
// oracle.py runs again on each of them when tshark is installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "expected.h"

namespace rza::agents::proto::pcap {
namespace {

using testing::kCaptures;
using testing::TestData;

bool OnPath(const std::string& cmd) {
  return std::system(("command -v " + cmd + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(OracleTest, ExpectedFilesAgreeWithTshark) {
  if (!OnPath("tshark") || access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "tshark or /usr/bin/python3 is not installed; the committed expected "
                    "files stand in for them";
  }
  // tshark takes a second to start: all of them at once.
  std::vector<FILE*> runs;
  for (const char* name : kCaptures) {
    const std::string cmd =
        "/usr/bin/python3 " + TestData("oracle.py") + " " + TestData(std::string(name) + ".pcap");
    runs.push_back(popen(cmd.c_str(), "r"));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kCaptures[i]);
    ASSERT_NE(runs[i], nullptr);
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, runs[i])) > 0;) text.append(buf, n);
    EXPECT_EQ(pclose(runs[i]), 0);
    EXPECT_EQ(text, testing::ReadFile(TestData(std::string(kCaptures[i]) + ".expected")));
  }
}

}  // namespace
}  // namespace rza::agents::proto::pcap
