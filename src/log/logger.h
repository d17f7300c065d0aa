#pragma once
// The line writer: prefixes each line with the local date, the local time
// and the caller's file and line as its flags ask, adds the line break, and
// writes the whole line with one write to its destination under its own lock,
// so lines of different tasks never mix.
//
// The process has one standard line writer (StandardLogger() in log.h); the
// leveled logger writes through it, and it is the core::log::Logger that the
// aggregator senders get. Its destination is standard error until start-up
// switches it to a log file or to syslog.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log/logger.h"
#include "core/log/source_location.h"

namespace rza::log {

// Where a line writer's lines go.
class Destination {
 public:
  virtual ~Destination() = default;
  // Delivers one whole line, ending with a line break. Failures are not
  // reported: the line is lost.
  virtual void WriteLine(std::string_view line) = 0;
};

// Writes each line to a descriptor it does not own: one write(2), repeated
// for what a short write left.
class FdDestination final : public Destination {
 public:
  explicit FdDestination(int fd) : fd_(fd) {}
  void WriteLine(std::string_view line) override;

 private:
  int fd_;
};

// Line flags.
enum LineFlags : unsigned {
  kDate = 1,    // 2009/01/23 (local)
  kTime = 2,    // 01:23:23 (local)
  kSource = 4,  // file.cc:23: (file name without directories)
};

// A place in the source known only at run time: a file (directories are
// cut when it is shown) and a line.
struct SourcePlace {
  std::string_view file;
  unsigned line = 0;
};

class Logger final : public core::log::Logger {
 public:
  Logger(std::unique_ptr<Destination> dest, unsigned flags);

  // Lines written without a statement carry no source location.
  void Output(std::string_view text) override;
  void OutputAt(const std::source_location& loc, std::string_view text) override;
  // Writes the line, then ends the process with status 1 (core::os::Exit).
  [[noreturn]] void OutputAndExit(std::string_view text) override;
  [[noreturn]] void OutputAndExitAt(const std::source_location& loc,
                                    std::string_view text) override;
  // The same as OutputAt, for a place found at run time (such as the call
  // that raised a fault, from its stack).
  void OutputAtPlace(const SourcePlace& place, std::string_view text);

  unsigned Flags();
  void SetFlags(unsigned flags);
  // Switches to a new destination with new flags; the old one is destroyed
  // (closing what it owns: standard error stays open).
  void Reset(std::unique_ptr<Destination> dest, unsigned flags);
  // Waits (giving up after about a second) for a line that another task is writing.
  void Flush();

 private:
  void Write(const SourcePlace* place, std::string_view text);
  // "2009/01/23 01:23:23 " for the current second, cached per second.
  std::string_view DateTime();

  std::mutex mu_;
  std::unique_ptr<Destination> dest_;
  unsigned flags_;
  std::string line_;  // reused for every line
  long cached_sec_ = -1;
  char cached_[64] = {};
  size_t cached_len_ = 0;
  size_t date_len_ = 0;  // the date and its blank
};

}  // namespace rza::log
