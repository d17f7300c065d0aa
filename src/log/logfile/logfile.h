#pragma once
// The log file behind the logger's file destination: appends to one file,
// opens it again when something outside the process moved or removed it
// (logrotate, a person), and before a write would pass MaxSize renames it to
// a backup named by the UTC minute ("name.20240131.1542", then ".1", ".2" for
// further rotations within that minute), keeping at most MaxBackups backups.
//
//   auto [w, err] =
//       logfile::Writer::New("/var/log/x.log", {.MaxSize = 50'000'000, .MaxBackups = 5});
//   w->Write(line);
//
// The writer has no lock: its one user, the logger, calls it under its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/clock/clock.h"
#include "core/errors/error.h"
#include "core/os/fd.h"

namespace rza::log::logfile {

struct Options {
  int64_t MaxSize = 0;  // largest file size in bytes; 0 or less never rotates
  int MaxBackups = 0;   // backups kept after a rotation, the new one included; 0 or less keeps all
};

// The file-system operations on backups, replaceable in tests.
class Fs {
 public:
  virtual ~Fs() = default;
  // The names of the entries of `dir`; empty when it cannot be read.
  virtual std::vector<std::string> List(const std::string& dir) = 0;
  virtual void Remove(const std::string& path) = 0;
  virtual void Rename(const std::string& from, const std::string& to) = 0;
};
Fs& RealFs();

// One backup: its name, its minute stamp ("20060102.1504") and the index after it (0 for none).
struct Backup {
  std::string path;
  std::string ts;
  int64_t index = 0;
};

// The backups of `file_name` found in its directory, newest first (stamps
// descending, then indexes descending). Only names of the form
// file_name.DDDDDDDD.DDDD or file_name.DDDDDDDD.DDDD.N (digits) count.
std::vector<Backup> ListBackups(const std::string& file_name, Fs& fs);

class Writer {
 public:
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Makes the writer and opens the file at once; an open failure is returned.
  static core::errors::Result<std::unique_ptr<Writer>> New(
      std::string file_name, Options opts, core::clock::Clock& clock = core::clock::Real(),
      Fs& fs = RealFs());

  // Checks the file (identity, size, rotation) and writes the chunk to it;
  // with an error, the bytes written before it. A write the kernel takes
  // nothing of is a short write, returned at once rather than tried again.
  core::errors::Result<size_t> Write(std::string_view chunk);

  // Closes the file; a later Write opens it again.
  core::errors::Error Close();

 private:
  Writer(std::string file_name, Options opts, core::clock::Clock& clock, Fs& fs);
  core::errors::Error Check(size_t chunk);
  core::errors::Error Open();
  void Rotate(core::clock::WallTime now);

  std::string file_name_;
  core::os::Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  Options opts_;
  core::clock::Clock& clock_;
  Fs& fs_;
  // The newest backup known; seeded from the disk on the first rotation.
  bool have_last_ = false;
  Backup last_;
};

}  // namespace rza::log::logfile
