/*
 * Appends chunks to one log file, reopening or rotating it as needed. Each Write runs Check first.
 * Check compares the path's current device and inode with those recorded by Open; a missing or
 * replaced file closes the descriptor. A chunk that would push the size past MaxSize closes it and
 * calls Rotate. When the descriptor is closed, Open creates the file at the path or appends to it.
 * Rotate prunes backups through the Fs, renames the file to a minute-stamped backup and records
 * that backup in last_.
 */
#include "log/logfile/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/os/errno.h"
#include "core/steady/steady.h"

namespace rza::log::logfile {

namespace {
// A write that took none of a non-empty chunk: trying again would only spin.
constexpr char kShortWrite[] = "short write";

// The minute stamp of a rotation, in UTC: "20060102.1504".
std::string Stamp(core::clock::WallTime t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tmv;
  ::gmtime_r(&secs, &tmv);
  char buf[32];
  ::strftime(buf, sizeof buf, "%Y%m%d.%H%M", &tmv);
  return buf;
}
}  // namespace

Writer::Writer(std::string file_name, Options opts, core::clock::Clock& clock, Fs& fs)
    : file_name_(std::move(file_name)), opts_(opts), clock_(clock), fs_(fs) {}

Writer::~Writer() = default;

core::errors::Result<std::unique_ptr<Writer>> Writer::New(std::string file_name, Options opts,
                                                          core::clock::Clock& clock, Fs& fs) {
  std::unique_ptr<Writer> w(new Writer(std::move(file_name), opts, clock, fs));
  if (auto err = w->Check(0)) return {nullptr, err};
  return {std::move(w), {}};
}

RZA_STEADY core::errors::Result<size_t> Writer::Write(std::string_view chunk) {
  if (auto err = Check(chunk.size())) return {0, err};
  size_t off = 0;
  while (off < chunk.size()) {
    ssize_t n = ::write(fd_.fd(), chunk.data() + off, chunk.size() - off);
    // EINTR is retried. A write that took zero bytes is returned at once, because looping on it
    // would spin.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {off, core::os::PathError("write", file_name_, errno)};
    if (n == 0) return {off, core::os::PathError("write", file_name_, kShortWrite)};
    off += static_cast<size_t>(n);
  }
  return {off, {}};
}

core::errors::Error Writer::Close() {
  if (!fd_) return {};
  int rc = fd_.Close();
  if (rc != 0 && errno != EINTR) return core::os::PathError("close", file_name_, errno);
  return {};
}

RZA_STEADY core::errors::Error Writer::Check(size_t chunk) {
  if (fd_) {
    struct stat st;
    if (::stat(file_name_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) {
      // Moved away or removed: the next line goes to a new file at the path.
      fd_.Close();
    } else if (opts_.MaxSize > 0 &&
               static_cast<uint64_t>(st.st_size) + chunk > static_cast<uint64_t>(opts_.MaxSize)) {
      fd_.Close();
      Rotate(clock_.Now());
    }
  }
  if (!fd_) return Open();
  return {};
}

core::errors::Error Writer::Open() {
  core::os::Fd fd(::open(file_name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
  if (!fd) return core::os::PathError("open", file_name_, errno);
  struct stat st;
  if (::fstat(fd.fd(), &st) != 0) return core::os::PathError("stat", file_name_, errno);
  fd_ = std::move(fd);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return {};
}

void Writer::Rotate(core::clock::WallTime now) {
  std::vector<Backup> backups;
  bool listed = false;
  if (opts_.MaxBackups > 0) {
    backups = ListBackups(file_name_, fs_);
    listed = true;
    if (backups.size() >= static_cast<size_t>(opts_.MaxBackups)) {
      // Keep the newest MaxBackups - 1: with the one made below that is MaxBackups.
      for (size_t i = static_cast<size_t>(opts_.MaxBackups) - 1; i < backups.size(); ++i) {
        fs_.Remove(backups[i].path);
      }
    }
  }
  std::string ts = Stamp(now);
  std::string backup = file_name_ + "." + ts;
  // On the first rotation, last_ is seeded from the newest backup on disk. After a restart in the
  // same minute, this continues its index instead of renaming onto it.
  if (!have_last_) {
    if (!listed) backups = ListBackups(file_name_, fs_);
    if (!backups.empty()) last_ = backups.front();
    have_last_ = true;
  }
  // A second rotation in the minute whose backup has index 0 appends ".1"; a new minute starts
  // again without an index.
  if (last_.ts == ts) {
    ++last_.index;
    backup += "." + std::to_string(last_.index);
  } else {
    last_.ts = ts;
    last_.index = 0;
  }
  last_.path = backup;
  fs_.Rename(file_name_, backup);
}

}  // namespace rza::log::logfile
