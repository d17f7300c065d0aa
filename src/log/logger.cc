/*
 * Formats each line under the logger's mutex and hands it to the destination. Write builds the
 * line in the shared buffer line_: an optional date and time, taken from a cache refreshed once
 * per second; an optional file:line prefix; then the text and a trailing newline. Reset swaps the
 * destination under the same lock. Flush waits for a line in progress by probing that lock.
 */
#include "log/logger.h"

#include "core/os/exit.h"
#include "core/steady/steady.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace rza::log {

void FdDestination::WriteLine(std::string_view line) {
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-byte write drops the rest of the line, since there is nowhere to report it.
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

Logger::Logger(std::unique_ptr<Destination> dest, unsigned flags)
    : dest_(std::move(dest)), flags_(flags) {}

unsigned Logger::Flags() {
  std::lock_guard<std::mutex> g(mu_);
  return flags_;
}

void Logger::SetFlags(unsigned flags) {
  std::lock_guard<std::mutex> g(mu_);
  flags_ = flags;
}

void Logger::Reset(std::unique_ptr<Destination> dest, unsigned flags) {
  std::unique_ptr<Destination> old;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The old destination is destroyed when old goes out of scope, after the lock is released, so
    // its teardown does not hold up writers.
    old = std::exchange(dest_, std::move(dest));
    flags_ = flags;
  }
}

void Logger::Flush() {
  // Polled rather than a timed lock: a stuck destination must not hold up the exit.
  for (int i = 0; i < 1000; ++i) {
    if (mu_.try_lock()) {
      mu_.unlock();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

RZA_STEADY std::string_view Logger::DateTime() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cached_sec_) {
    struct tm tmv;
    ::localtime_r(&ts.tv_sec, &tmv);
    int n =
        std::snprintf(cached_, sizeof cached_, "%04d/%02d/%02d %02d:%02d:%02d ", tmv.tm_year + 1900,
                      tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    cached_len_ = n > 0 ? std::min(static_cast<size_t>(n), sizeof cached_ - 1) : 0;
    std::string_view dt(cached_, cached_len_);
    // date_len_ reaches just past the first blank, so kDate takes the YYYY/MM/DD part and kTime
    // the HH:MM:SS part with its blank. If snprintf failed, find gives npos and npos + 1 wraps to
    // 0, so both parts are empty.
    date_len_ = std::min(dt.find(' ') + 1, dt.size());
    cached_sec_ = ts.tv_sec;
  }
  return {cached_, cached_len_};
}

void Logger::Output(std::string_view text) { Write(nullptr, text); }

namespace {
SourcePlace PlaceOf(const std::source_location& loc) { return {loc.file_name(), loc.line()}; }
}  // namespace

RZA_STEADY void Logger::OutputAt(const std::source_location& loc, std::string_view text) {
  SourcePlace p = PlaceOf(loc);
  Write(&p, text);
}

void Logger::OutputAtPlace(const SourcePlace& place, std::string_view text) { Write(&place, text); }

void Logger::OutputAndExit(std::string_view text) {
  Write(nullptr, text);
  core::os::Exit(1);
}

void Logger::OutputAndExitAt(const std::source_location& loc, std::string_view text) {
  SourcePlace p = PlaceOf(loc);
  Write(&p, text);
  core::os::Exit(1);
}

RZA_STEADY void Logger::Write(const SourcePlace* place, std::string_view text) {
  std::lock_guard<std::mutex> g(mu_);
  line_.clear();
  if (flags_ & (kDate | kTime)) {
    std::string_view dt = DateTime();
    if (flags_ & kDate) line_.append(dt.substr(0, date_len_));
    if (flags_ & kTime) line_.append(dt.substr(date_len_));
  }
  if ((flags_ & kSource) && place != nullptr) {
    std::string_view file = place->file;
    if (auto slash = file.rfind('/'); slash != std::string_view::npos)
      file.remove_prefix(slash + 1);
    line_.append(file);
    line_ += ':';
    line_.append(std::to_string(place->line));
    line_.append(": ");
  }
  line_.append(text);
  // Text that already ends in a newline is not given a second one.
  if (line_.empty() || line_.back() != '\n') line_ += '\n';
  if (dest_) dest_->WriteLine(line_);
}

}  // namespace rza::log
