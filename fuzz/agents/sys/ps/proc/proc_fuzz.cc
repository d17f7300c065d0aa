// The /proc readers on arbitrary file contents. Input: one byte choosing the
// reader, then what it reads:
//   0  a TCP socket table (net/tcp), read from a file; then the local
//      addresses of its rows as the namespace scan reads them
//   1  the I/O counters (io), through a buffer of the reader's size
//   2  the container name rules: a byte saying which files exist, two
//      length bytes and the environ contents, then the cgroup contents
//   3  the line reader over a source that hands out pieces of the sizes the
//      next bytes say, through a small buffer
//   4  a descriptor link target (fd/<n>), for its socket inode

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "agents/sys/ps/bindings.h"
#include "agents/sys/ps/container.h"
#include "agents/sys/ps/io_stats.h"
#include "agents/sys/ps/line_reader.h"
#include "agents/sys/ps/scan.h"
#include "agents/sys/ps/sockets.h"
#include "agents/sys/ps/text.h"
#include "core/netaddr/bind.h"
#include "support/fuzz_support.h"

namespace ps = rza::agents::sys::ps;
using rza::fuzzing::Input;

namespace {

void SocketTable(std::string_view contents) {
  static const rza::fuzzing::MemFile* file = new rza::fuzzing::MemFile("fuzz.proc");
  file->Fill(contents);
  const auto rows = ps::getSocketsData(file->path);
  for (const ps::SocketRow& row : rows) {
    RZA_FUZZ_CHECK(row.size() >= 10);
    for (const std::string& f : row) {
      RZA_FUZZ_CHECK(!f.empty() && f.find_first_of(ps::text::kSpace) == std::string::npos);
    }
    // The scan compares these texts with the configured bindings' canonical forms.
    if (auto addr = ps::parseAddrFromProc(row[ps::kLocalAddressColumn])) {
      const std::string text = ps::AddrText(*addr);
      RZA_FUZZ_CHECK(rza::core::netaddr::GetBindStr(text) == text);
    }
    ps::SocketInode(row[ps::kInodeColumn]);
  }
  auto listening = ps::SelectSockets(rows, {{ps::kStateColumn, std::string(ps::kStateListen)}});
  RZA_FUZZ_CHECK(listening.size() <= rows.size());
  for (const auto& row : listening) RZA_FUZZ_CHECK(row[ps::kStateColumn] == ps::kStateListen);
}

void IoCounters(std::string_view contents) {
  auto in = ps::LineReader::FromText(std::string(contents), ps::kIOStatsBufferSize);
  auto [stats, err] = ps::parseIOstats(in);
  if (err) RZA_FUZZ_CHECK(stats == ps::ioStats{});
}

void ContainerName(Input& in) {
  const uint8_t which = in.Byte();
  const size_t len = size_t{in.Byte()} << 8 | in.Byte();
  std::optional<std::string> environ, cgroup;
  const std::string_view env_text = in.Bytes(len);
  if (which & 1) environ = std::string(env_text);
  if (which & 2) cgroup = std::string(in.Rest());
  static const std::set<std::string, std::less<>> blacklist = {"", "localhost", "myhost"};
  auto [name, err] = ps::ContainerNameFrom(environ, cgroup, blacklist);
  if (err) {
    RZA_FUZZ_CHECK(name.empty() && !err.text().empty());
    return;
  }
  RZA_FUZZ_CHECK(name.starts_with("HN=") || name.starts_with("LX="));
  if (name.starts_with("HN=")) RZA_FUZZ_CHECK(name.size() == 15 && ps::text::IsHex(name.substr(3)));
  // A container found by the scan must be one a bindings text can name.
  ps::MaybeBindings b = ps::ParseBindings(name + "@(127.0.0.1:8778)", false);
  RZA_FUZZ_CHECK(b && b->namespace_ == name);
}

void Lines(Input& in) {
  const size_t cap = 1 + in.Byte() % 64;
  const std::string_view sizes = in.Bytes(8);
  const std::string text(in.Rest());
  size_t off = 0, step = 0;
  ps::LineReader reader(
      [&](char* p, size_t n) -> ssize_t {
        size_t piece = sizes.empty() ? n : static_cast<uint8_t>(sizes[step++ % sizes.size()]) % 16;
        size_t k = std::min({n, piece, text.size() - off});
        std::copy_n(text.data() + off, k, p);
        off += k;
        return static_cast<ssize_t>(k);
      },
      cap);
  std::string seen;
  std::string_view line;
  while (reader.Next(line)) {
    RZA_FUZZ_CHECK(!line.empty() && line.size() <= cap && line.back() == '\n');
    RZA_FUZZ_CHECK(line.find('\n') == line.size() - 1);
    seen += line;
  }
  RZA_FUZZ_CHECK(text.compare(0, seen.size(), seen) == 0);
  RZA_FUZZ_CHECK(!reader.Next(line));
}

void LinkTarget(std::string_view target) {
  const std::string inode = ps::SocketInode(target);
  if (inode.empty()) return;
  RZA_FUZZ_CHECK(target.starts_with("socket:[" + inode + "]"));
  RZA_FUZZ_CHECK(inode.find_first_not_of("0123456789") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = rza::fuzzing::QuietLog();
  (void)quiet;
  Input in(data, size);
  switch (in.Byte() % 5) {
    case 0:
      SocketTable(in.Rest());
      break;
    case 1:
      IoCounters(in.Rest());
      break;
    case 2:
      ContainerName(in);
      break;
    case 3:
      Lines(in);
      break;
    default:
      LinkTarget(in.Rest());
  }
  return 0;
}
