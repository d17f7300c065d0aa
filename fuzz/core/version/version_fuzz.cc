// The kernel-release parse as the namespace support check runs it: the
// release file's contents read through ReadOsRelease, the lenient parse and
// the comparison with 3.0.0; and the strict parse, the padded form and the
// ordering on the same text. Input: one byte for the padding width, then the
// file's contents.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agents/sys/osrelease.h"
#include "core/version/version.h"
#include "support/fuzz_support.h"

namespace version = rza::core::version;
using rza::fuzzing::Input;

namespace {

// Three dot-separated runs of at least `width` digits.
bool IsPadded(const std::string& s, size_t width) {
  size_t parts = 0, digits = 0;
  for (char c : s) {
    if (c == '.') {
      if (digits < width) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 2 && digits >= width;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const rza::fuzzing::MemFile* file = new rza::fuzzing::MemFile("osrelease");
  Input in(data, size);
  const int width = static_cast<int8_t>(in.Byte()) % 12;
  const std::string_view contents = in.Rest();
  file->Fill(contents);

  auto [release, rerr] = rza::agents::sys::ReadOsRelease(file->path);
  RZA_FUZZ_CHECK(!rerr && release.find('\n') == std::string::npos);
  RZA_FUZZ_CHECK(contents.starts_with(release));
  const version::Version minimum("3.0.0");
  auto [generic, gerr] = version::NewGeneric(release);
  if (!gerr) {
    auto [strict, serr] = version::New(generic.String());
    RZA_FUZZ_CHECK(!serr && strict == generic);
    const int c = version::Compare(generic, minimum);
    RZA_FUZZ_CHECK(c == -version::Compare(minimum, generic));
    RZA_FUZZ_CHECK((c == 0) == (generic == minimum));
  } else {
    RZA_FUZZ_CHECK(generic.String().empty());
  }

  auto [strict, serr] = version::New(contents);
  if (!serr) {
    RZA_FUZZ_CHECK(version::New(strict.String()).value == strict);
    RZA_FUZZ_CHECK(version::Compare(strict, strict) == 0);
  }
  const version::Version raw{std::string(contents)};
  const std::string padded = raw.Padded(width);
  RZA_FUZZ_CHECK(IsPadded(padded, width < 1 ? 4 : static_cast<size_t>(width)));
  version::Version set("1.2.3");
  if (set.Set(contents)) RZA_FUZZ_CHECK(set.String() == "1.2.3");
  RZA_FUZZ_CHECK(version::Compare(raw, minimum) == -version::Compare(minimum, raw));
  return 0;
}
