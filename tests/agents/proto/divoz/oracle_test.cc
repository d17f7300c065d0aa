// The committed tshark.expected still says what tshark's CQL dissector reads
// in session.pcap: tshark.sh runs again when tshark is installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string TestData(const std::string& name) {
  return std::string(RZA_SOURCE_DIR) + "/tests/agents/proto/divoz/testdata/" + name;
}

TEST(OracleTest, ExpectedFileAgreesWithTshark) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tshark is not installed; the committed tshark.expected stands in for it";
  const std::string cmd = TestData("tshark.sh") + " " + TestData("session.pcap");
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  std::ifstream in(TestData("tshark.expected"));
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(out, want.str());
}

}  // namespace
