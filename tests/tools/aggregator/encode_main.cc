// aggregator-encode: runs the agent's binary encoder on observations read
// from standard input and writes the batches to standard output, so that a
// decoder written apart from it can check its bytes.
//
//   aggregator-encode CAPACITY < lines
//   line: HOST TS TYPE VALUE-BITS-HEX NAME     (NAME runs to the end of the line)
//
// Batches follow the sender's rule: encode from the front, at most CAPACITY
// bytes each, until every observation is out. Exit status 3 when one does
// not fit at all.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/aggregator/encode.h"

namespace agg = rza::core::aggregator;
namespace telemetry = rza::core::telemetry;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: aggregator-encode CAPACITY < lines\n");
    return 2;
  }
  size_t capacity = std::strtoul(argv[1], nullptr, 10);
  std::vector<telemetry::Observation> obs;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    uint64_t host = 0, bits = 0;
    uint32_t ts = 0;
    std::string type, name;
    in >> host >> ts >> type >> std::hex >> bits;
    in.get();
    std::getline(in, name);
    if (!in && !in.eof()) return 2;
    if (type.size() != 1) return 2;
    obs.push_back(telemetry::Observation{host, name, std::bit_cast<double>(bits),
                                         static_cast<uint8_t>(type[0]), rza::core::ts::Ts(ts), 0});
  }
  std::span<const telemetry::Observation> rest(obs);
  std::string buf;
  while (!rest.empty()) {
    agg::BinBatch b = agg::EncodeObservationsBinbuf(rest, buf, capacity);
    if (b.count == 0) return 3;
    std::fwrite(b.bytes.data(), 1, b.bytes.size(), stdout);
    rest = rest.subspan(b.count);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
