/*
 * Reads /proc/<pid>/io into ioStats. ReadIOStats opens the file and passes a LineReader to
 * parseIOstats. parseIOstats stores every "key: number" line in a map and then copies out the
 * seven known keys. A start-up flag, written by internal::SetIOStatsAvailable and read by
 * IOStatsAvailable, records whether the agent's own counters could be read.
 */
#include "agents/sys/ps/io_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>

#include "agents/sys/ps/text.h"
#include "core/gofmt/strconv.h"
#include "core/os/errno.h"
#include "core/os/fd.h"

namespace rza::agents::sys::ps {

namespace {
std::atomic<bool> g_io_stats_available{false};
}

namespace internal {
void SetIOStatsAvailable(bool ok) { g_io_stats_available.store(ok); }
}  // namespace internal

core::errors::Result<ioStats> parseIOstats(LineReader& in) {
  std::map<std::string, uint64_t, std::less<>> values;
  std::string_view raw;
  while (in.Next(raw)) {
    std::string_view line = text::TrimSpace(raw);
    size_t sep = line.find(": ");
    // Skips lines without ": ", with an empty key, or with nothing after the separator; "rchar:
    // 12" gives key "rchar" and text "12".
    if (sep == std::string_view::npos || sep == 0 || sep + 2 >= line.size()) continue;
    auto [v, err] = core::gofmt::ParseUint(line.substr(sep + 2), 10, 64);
    if (err) return {{}, err};
    values[std::string(line.substr(0, sep))] = v;
  }
  // Unknown keys still count as stored, so a file of unknown keys alone gives all-zero counters
  // rather than this error.
  if (values.empty()) return {{}, core::errors::New(std::string(kNoIOCounters))};
  auto get = [&](std::string_view key) {
    auto it = values.find(key);
    return it == values.end() ? 0 : it->second;
  };
  ioStats s;
  s.Rchar = get("rchar");
  s.Wchar = get("wchar");
  s.Syscr = get("syscr");
  s.Syscw = get("syscw");
  s.ReadBytes = get("read_bytes");
  s.WriteBytes = get("write_bytes");
  s.CancelledWriteBytes = get("cancelled_write_bytes");
  return {s, {}};
}

core::errors::Result<ioStats> ReadIOStats(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/io";
  core::os::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {{}, core::os::PathError("open", path, errno)};
  LineReader in = LineReader::FromFd(fd.fd(), kIOStatsBufferSize);
  return parseIOstats(in);
}

bool IOStatsAvailable() { return g_io_stats_available.load(); }

}  // namespace rza::agents::sys::ps
