// The query-sample decoder on arbitrary bytes: it must end every input with
// an error value (never a fault, a read out of bounds or an unbounded
// allocation), and every record it yields must encode as the upload's JSON.
// The seed corpus is the Go-written streams of the tests (corpus/).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/metricagent/sample_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rza::core::gob::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
  rza::agents::metricagent::SampleDecoder dec(src);
  for (;;) {
    auto [s, err] = dec.Next();
    if (err) break;
    (void)rza::api_client::Dump(rza::api_client::ToJson(*s));
  }
  return 0;
}
