#pragma once
// The committed fixtures: captures under testdata/ and, beside each, the
// expected decoder output that oracle.py made from tshark's fields.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rza::agents::proto::pcap::testing {

// Every capture under testdata/.
inline constexpr const char* kCaptures[] = {
    "lo", "any_sll", "lo_s60", "crafted_eth", "crafted_sll", "crafted_null", "crafted_dlt105"};

inline std::string TestData(const std::string& name) {
  return std::string(RZA_SOURCE_DIR) + "/tests/agents/proto/pcap/testdata/" + name;
}

// One frame's line: frame status time caplen src dst sport dport seq ack
// flags hdrlen tcplen payload ("-" where tshark gave nothing).
struct Row {
  std::vector<std::string> cols;
  const std::string& frame() const { return cols[0]; }
  const std::string& status() const { return cols[1]; }
  const std::string& time() const { return cols[2]; }
  const std::string& src() const { return cols[4]; }
  const std::string& dst() const { return cols[5]; }
  const std::string& sport() const { return cols[6]; }
  const std::string& dport() const { return cols[7]; }
  const std::string& seq() const { return cols[8]; }
  const std::string& ack() const { return cols[9]; }
  const std::string& flags() const { return cols[10]; }
  const std::string& hdrlen() const { return cols[11]; }
  const std::string& tcplen() const { return cols[12]; }
  const std::string& payload() const { return cols[13]; }
};

inline std::vector<Row> ReadExpected(const std::string& capture) {
  std::ifstream in(TestData(capture + ".expected"));
  std::vector<Row> rows;
  for (std::string line; std::getline(in, line);) {
    Row r;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) r.cols.push_back(c);
    if (r.cols.size() == 14) rows.push_back(std::move(r));
  }
  return rows;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace rza::agents::proto::pcap::testing
