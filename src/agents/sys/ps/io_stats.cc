#include "agents/sys/ps/io_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <map>
#include <string>

#include "agents/sys/procfile.h"
#include "agents/sys/ps/text.h"
#include "core/gofmt/gofmt.h"

namespace rza::agents::sys::ps {

namespace {
std::atomic<bool> g_io_stats_available{false};
}

namespace internal {
void SetIOStatsAvailable(bool ok) { g_io_stats_available.store(ok); }
}  // namespace internal

namespace {

// strconv.ParseUint(s, 10, 64) with its error texts.
core::errors::Result<uint64_t> ParseUint(std::string_view s) {
  uint64_t v = 0;
  std::string quoted = core::gofmt::Quote(s);
  if (s.empty())
    return {0, core::errors::New("strconv.ParseUint: parsing " + quoted + ": invalid syntax")};
  for (char c : s) {
    if (c < '0' || c > '9') {
      return {0, core::errors::New("strconv.ParseUint: parsing " + quoted + ": invalid syntax")};
    }
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return {UINT64_MAX,
            core::errors::New("strconv.ParseUint: parsing " + quoted + ": value out of range")};
  }
  return {v, {}};
}

}  // namespace

core::errors::Result<ioStats> parseIOstats(LineReader& in) {
  std::map<std::string, uint64_t, std::less<>> values;
  std::string_view raw;
  while (in.Next(raw)) {
    std::string_view line = text::TrimSpace(raw);
    size_t sep = line.find(": ");
    if (sep == std::string_view::npos || sep == 0 || sep + 2 >= line.size()) continue;
    auto [v, err] = ParseUint(line.substr(sep + 2));
    if (err) return {{}, err};
    values[std::string(line.substr(0, sep))] = v;
  }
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, PathError("open", path, errno)};
  LineReader in = LineReader::FromFd(fd, kIOStatsBufferSize);
  auto r = parseIOstats(in);
  ::close(fd);
  return r;
}

bool IOStatsAvailable() { return g_io_stats_available.load(); }

}  // namespace rza::agents::sys::ps
