#pragma once
// A process's I/O counters from /proc/<pid>/io.

#include <cstdint>

#include "agents/sys/ps/line_reader.h"
#include "core/errors/error.h"

namespace rza::agents::sys::ps {

inline constexpr size_t kIOStatsBufferSize = 512;
inline constexpr std::string_view kNoIOCounters = "failed to parse any IO counters";

// A key missing from the file leaves its field 0.
struct ioStats {
  uint64_t Rchar = 0;                // "rchar"
  uint64_t Wchar = 0;                // "wchar"
  uint64_t Syscr = 0;                // "syscr"
  uint64_t Syscw = 0;                // "syscw"
  uint64_t ReadBytes = 0;            // "read_bytes"
  uint64_t WriteBytes = 0;           // "write_bytes"
  uint64_t CancelledWriteBytes = 0;  // "cancelled_write_bytes"
  friend bool operator==(const ioStats&, const ioStats&) = default;
};

// The counters of process `pid`; the open error ("open /proc/<pid>/io: ...")
// or parseIOstats's.
core::errors::Result<ioStats> ReadIOStats(int pid);

// Lines "key: number"; other lines are skipped. A number that does not parse
// ends the read with its error; no stored key at all gives kNoIOCounters.
core::errors::Result<ioStats> parseIOstats(LineReader& in);

// Set at package initialisation: this process's own counters could be read.
bool IOStatsAvailable();

namespace internal {
void SetIOStatsAvailable(bool ok);
}

}  // namespace rza::agents::sys::ps
