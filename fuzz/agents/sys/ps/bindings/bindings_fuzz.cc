// The bindings text (option `binding`) and the address texts in it. A text
// that parses has a canonical form that parses back to itself; the
// comparisons agree with it. Host names resolve through a fake resolver that
// answers from the input, never through the system's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "agents/sys/ps/bindings.h"
#include "core/netaddr/bind.h"
#include "support/fuzz_support.h"

namespace ps = rza::agents::sys::ps;
namespace netaddr = rza::core::netaddr;
using rza::fuzzing::Input;

namespace {

// Answers every name with addresses made of the given bytes, four or
// sixteen at a time, as the system resolver builds them; no bytes is the resolver's failure.
netaddr::LookupFn Resolver(std::string_view bytes) {
  return [bytes = std::string(bytes)](
             const std::string&) -> rza::core::errors::Result<std::vector<netaddr::HostAddr>> {
    if (bytes.empty()) return {{}, rza::core::errors::New("no such host")};
    std::vector<netaddr::HostAddr> out;
    for (size_t i = 0; i + 4 <= bytes.size();) {
      netaddr::HostAddr a;
      bool v6 = (bytes[i] & 1) != 0 && i + 16 <= bytes.size();
      if (v6) {
        uint8_t b[16];
        for (size_t k = 0; k < 16; ++k) b[k] = static_cast<uint8_t>(bytes[i + k]);
        a.ip = netaddr::IP::V6(std::span<const uint8_t, 16>(b, 16));
        a.scope_id = static_cast<uint8_t>(bytes[i]) >> 6;
        i += 16;
      } else {
        uint8_t v4[4];
        for (size_t k = 0; k < 4; ++k) v4[k] = static_cast<uint8_t>(bytes[i + k]);
        a.ip = netaddr::IP::V4(std::span<const uint8_t, 4>(v4, 4));
        i += 4;
      }
      out.push_back(a);
    }
    return {out, {}};
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const std::string_view text = in.Text();
  const std::string_view answers = in.Rest();

  ps::MaybeBindings b = ps::ParseBindings(text, false);
  if (b) {
    RZA_FUZZ_CHECK(!b->bind.empty());
    for (const std::string& addr : b->bind) RZA_FUZZ_CHECK(netaddr::GetBindStr(addr) == addr);
    const std::string canon = ps::String(b);
    ps::MaybeBindings again = ps::ParseBindings(canon, false);
    RZA_FUZZ_CHECK(again && ps::String(again) == canon);
    RZA_FUZZ_CHECK(ps::Equal(b, again) && ps::Contains(b, again) && ps::Contains(again, b));
    RZA_FUZZ_CHECK(ps::GetBinds(b).size() <= canon.size());
    ps::MaybeBindings rebuilt = ps::NewBindings(b->bind, b->namespace_);
    RZA_FUZZ_CHECK(ps::Equal(b, rebuilt));
  }
  RZA_FUZZ_CHECK(!ps::Contains(b, std::nullopt) || !b);

  const std::string canon = netaddr::GetBindStr(text);
  if (!canon.empty()) RZA_FUZZ_CHECK(netaddr::GetBindStr(canon) == canon);
  for (const std::string& addr : netaddr::GetOrResolveBindStr(text, Resolver(answers))) {
    RZA_FUZZ_CHECK(!addr.empty() && netaddr::GetBindStr(addr) == addr);
  }
  return 0;
}
