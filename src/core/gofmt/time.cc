/*
 * Formats wall-clock times in the local zone the way Go prints them. ToLocal splits nanoseconds
 * since the epoch into floored seconds and a fraction, then calls localtime_r. FormatTime appends
 * the trimmed fraction, the zone offset and the abbreviation; FormatLogStamp prints date and time
 * only.
 */
#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/gofmt/gofmt.h"

namespace rza::core::gofmt {

namespace {
struct Local {
  struct tm tm;
  int64_t nanos;  // within the second, 0..999999999
};

Local ToLocal(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // ns -1 gives secs 0 and frac -1, which becomes secs -1 and frac 999999999.
  if (frac < 0) {  // floor for times before the epoch
    frac += 1000000000;
    --secs;
  }
  Local out{};
  time_t tt = static_cast<time_t>(secs);
  ::localtime_r(&tt, &out.tm);
  out.nanos = frac;
  return out;
}
}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t) {
  Local l = ToLocal(t);
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", l.tm.tm_year + 1900, l.tm.tm_mon + 1,
                  l.tm.tm_mday, l.tm.tm_hour, l.tm.tm_min, l.tm.tm_sec);
  if (l.nanos != 0) {
    std::string frac = fmt::format("{:09d}", l.nanos);
    // "500000000" is trimmed to "5", giving ".5".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  // tm_gmtoff is in seconds east of UTC; -25200 prints as "-0700".
  long off = l.tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  out += fmt::format(" {}{:02d}{:02d} {}", sign, off / 3600, off / 60 % 60,
                     l.tm.tm_zone ? l.tm.tm_zone : "");
  return out;
}

std::string FormatLogStamp(std::chrono::system_clock::time_point t) {
  Local l = ToLocal(t);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", l.tm.tm_year + 1900,
                     l.tm.tm_mon + 1, l.tm.tm_mday, l.tm.tm_hour, l.tm.tm_min, l.tm.tm_sec);
}

}  // namespace rza::core::gofmt
